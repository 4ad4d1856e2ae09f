#include "stream_command/stream_output.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "json_writer.h"
#include "float32_output.h"

namespace stream_output {

std::string utcNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char buffer[40];
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(buffer + n, sizeof buffer - n, ".%03dZ", static_cast<int>(millis));
    return buffer;
}

namespace {

constexpr const char* kSigmfVersion = "1.0.0";

std::string captureJson(const Segment& s) {
    return tool_json::Object()
        .add("core:sample_start", s.sampleStart)
        .add("core:frequency", s.frequency)
        .add("core:datetime", s.datetime)
        .text();
}

std::string rateAnnotation(const Segment& s, uint64_t sampleCount) {
    return tool_json::Object()
        .add("core:sample_start", s.sampleStart)
        .add("core:sample_count", sampleCount)
        .add("core:comment", "sample rate " + tool_json::number(s.rate) + " S/s")
        .text();
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string sigmfMeta(const std::vector<Segment>& segments, uint64_t totalFrames, const std::string& description) {
    const double rate = segments.empty() ? 0 : segments.front().rate;
    tool_json::Object global;
    global.add("core:datatype", "cf32_le").add("core:sample_rate", rate).add("core:version", kSigmfVersion);
    global.add("core:recorder", "quorvan-net");
    if (!description.empty()) global.add("core:description", description);
    std::vector<std::string> captures, annotations;
    for (size_t i = 0; i < segments.size(); ++i) {
        captures.push_back(captureJson(segments[i]));
        if (segments[i].rate == rate) continue;
        const uint64_t end = i + 1 == segments.size() ? totalFrames : segments[i + 1].sampleStart;
        annotations.push_back(rateAnnotation(segments[i], end - segments[i].sampleStart));
    }
    return tool_json::Object()
               .addRaw("global", global.text())
               .addRaw("captures", tool_json::array(captures))
               .addRaw("annotations", tool_json::array(annotations))
               .text() +
           "\n";
}

std::string sigmfBase(const std::string& path) {
    for (const char* ending : {".sigmf-data", ".sigmf-meta", ".sigmf"}) {
        if (endsWith(path, ending)) return path.substr(0, path.size() - std::strlen(ending));
    }
    return path;
}

SampleWriter::~SampleWriter() {
    if (ownsFile_ && out_) std::fclose(out_);
}

bool SampleWriter::open(const std::string& path, bool sigmf, std::string& error) {
    sigmf_ = sigmf;
    if (path.empty() || path == "-") {
        if (sigmf) {
            error = "--sigmf needs -o FILE";
            return false;
        }
        out_ = stdout;
        return true;
    }
    dataPath_ = sigmf ? sigmfBase(path) + ".sigmf-data" : path;
    if (sigmf) metaPath_ = sigmfBase(path) + ".sigmf-meta";
    out_ = std::fopen(dataPath_.c_str(), "wb");
    if (!out_) {
        error = "cannot write " + dataPath_ + ": " + std::strerror(errno);
        return false;
    }
    ownsFile_ = true;
    return true;
}

void SampleWriter::setTuning(double rate, double frequency) {
    rate_ = rate;
    frequency_ = frequency;
}

void SampleWriter::write(const float* iq, size_t frames) {
    if (!out_ || failed_.load()) return;
    const uint64_t done = frames_.load();
    if (limit_ != 0) {
        if (done >= limit_) return;
        if (frames > limit_ - done) frames = static_cast<size_t>(limit_ - done);
    }
    if (frames == 0) return;
    if (segments_.empty() || segments_.back().rate != rate_ || segments_.back().frequency != frequency_) {
        // A segment that holds no samples yet is replaced rather than left empty.
        if (!segments_.empty() && segments_.back().sampleStart == done) segments_.pop_back();
        segments_.push_back(Segment{done, rate_, frequency_, utcNow()});
    }
    if (!float32_output::writeFloatsLe(out_, iq, 2 * frames)) {
        failed_.store(true);
        return;
    }
    frames_.store(done + frames);
}

bool SampleWriter::finish(std::string& error) {
    bool ok = !failed_.load();
    if (out_) {
        if (std::fflush(out_) != 0) ok = false;
        if (ownsFile_ && std::fclose(out_) != 0) ok = false;
        out_ = nullptr;
    }
    if (!ok) {
        error = "writing the samples failed" + (dataPath_.empty() ? std::string() : " (" + dataPath_ + ")");
        return false;
    }
    if (!sigmf_) return true;
    const std::string text = sigmfMeta(segments_, frames_.load(), description_);
    std::FILE* meta = std::fopen(metaPath_.c_str(), "wb");
    bool written = meta && std::fwrite(text.data(), 1, text.size(), meta) == text.size();
    if (meta && std::fclose(meta) != 0) written = false;
    if (!written) {
        error = "cannot write " + metaPath_;
        return false;
    }
    return true;
}

bool ItemRecorder::open(const std::string& path, std::string& error) {
    path_ = path;
    out_.open(path, std::ios::binary | std::ios::trunc);
    if (!out_) {
        error = "cannot write " + path;
        return false;
    }
    writer_ = std::make_unique<quorvan_net::ItemFileWriter>(out_);
    return true;
}

void ItemRecorder::record(const quorvan_net::StreamItem& item) {
    if (!writer_ || failed_.load()) return;
    writer_->write(item);
    if (!out_) failed_.store(true);
}

bool ItemRecorder::finish(std::string& error) {
    if (!writer_) return true;
    out_.close();
    if (failed_.load() || out_.fail()) {
        error = "writing the stream items failed (" + path_ + ")";
        return false;
    }
    return true;
}

}  // namespace stream_output
