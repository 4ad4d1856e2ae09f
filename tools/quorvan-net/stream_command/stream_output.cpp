#include "stream_command/stream_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace stream_output {

SampleWriter::~SampleWriter() = default;

bool SampleWriter::open(const std::string& path, bool sigmf, std::string& error) {
    sigmf_ = sigmf;
    if (path.empty() || path == "-") {
        if (sigmf) {
            error = "--sigmf needs -o FILE";
            return false;
        }
        return file_.open("-", error);
    }
    dataPath_ = sigmf ? sigmfBase(path) + ".sigmf-data" : path;
    if (sigmf) metaPath_ = sigmfBase(path) + ".sigmf-meta";
    return file_.open(dataPath_, error);
}

void SampleWriter::setTuning(double rate, double frequency) {
    rate_ = rate;
    frequency_ = frequency;
}

void SampleWriter::noteTuning(uint64_t done) {
    if (!segments_.empty() && segments_.back().rate == rate_ && segments_.back().frequency == frequency_) return;
    // A segment that holds no samples yet is replaced rather than left empty.
    if (!segments_.empty() && segments_.back().sampleStart == done) segments_.pop_back();
    segments_.push_back(Segment{done, rate_, frequency_, utcNow()});
}

void SampleWriter::write(const float* iq, size_t frames) {
    if (!file_.isOpen() || failed_.load()) return;
    const uint64_t done = frames_.load();
    if (limit_ != 0) {
        if (done >= limit_) return;
        if (frames > limit_ - done) frames = static_cast<size_t>(limit_ - done);
    }
    if (frames == 0) return;
    noteTuning(done);
    writeBytes(iq, 2 * frames);
}

// In the chosen format; frames_ counts whole frames written.
bool SampleWriter::writeBytes(const float* values, size_t count) {
    const size_t size = count * sample_format::valueBytes(format_);
    bytes_.resize(size);
    sample_format::convert(format_, values, count, bytes_.data());
    const uint8_t* bytes = bytes_.data();
    const size_t written = file_.write(bytes, size);
    if (file_.failed()) failed_.store(true);
    unwrittenBytes_.fetch_add(size - written);
    // A torn frame at a blocked output's end stays torn; the count says what is whole.
    writtenBytes_ += written;
    frames_.store(writtenBytes_ / frameBytes());
    return written == size;
}

void SampleWriter::gap(uint64_t frames, double seconds, double rate) {
    if (!file_.isOpen() || failed_.load() || limitReached()) return;
    GapMark mark{frames_.load(), frames, seconds, 0};
    if (fillGaps_) {
        // The rate comes from the server: compared as a double, so that no value overflows.
        const double largest = kLargestFillSeconds * rate;
        const uint64_t fill = static_cast<double>(frames) <= largest ? frames
                              : largest >= 0                       ? static_cast<uint64_t>(largest)
                                                                   : 0;
        noteTuning(mark.sampleStart);
        mark.filledFrames = fillZeros(fill);
    }
    gaps_.push_back(mark);
}

// 0.0 in every format: 128 in cu8.
uint64_t SampleWriter::fillZeros(uint64_t frames) {
    const std::vector<float> zeros(2 * 8192, 0.0f);
    const uint64_t start = frames_.load();
    while (frames_.load() - start < frames && !failed_.load() && !limitReached()) {
        uint64_t piece = std::min<uint64_t>(frames - (frames_.load() - start), 8192);
        if (limit_ != 0) piece = std::min(piece, limit_ - frames_.load());
        if (!writeBytes(zeros.data(), static_cast<size_t>(2 * piece))) break;
    }
    return frames_.load() - start;
}

bool SampleWriter::finish(std::string& error) {
    bool ok = !failed_.load();
    if (!file_.close()) ok = false;
    if (!ok) {
        error = "writing the samples failed" + (dataPath_.empty() ? std::string() : " (" + dataPath_ + ")");
        return false;
    }
    if (!sigmf_) return true;
    const std::string text = sigmfMeta(segments_, frames_.load(), description_, gaps_, sample_format::sigmfDatatype(format_));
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
