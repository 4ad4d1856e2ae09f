/*
 * Writes received I/Q to a file or standard output, and can also record stream items. SampleWriter
 * converts each piece of interleaved float samples to the chosen format and writes it through a
 * SampleFile. It keeps its counts in atomics that other threads may read, and records tuning
 * segments and gap marks, which finish turns into a SigMF meta file after closing the data.
 * ItemRecorder serialises each item into a reused string stream and writes it the same way.
 */
#include "stream_command/stream_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace stream_output {

SampleWriter::~SampleWriter() = default;

bool SampleWriter::open(const std::string& path, bool sigmf, std::string& error) {
    sigmf_ = sigmf;
    // An empty path also means standard output; dataPath_ then stays empty, which finish shows as
    // "-".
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
    if (!file_.isOpen() || failed_.load() || readerGone_.load()) return;
    const uint64_t done = frames_.load();
    const uint64_t limit = limit_.load();
    if (limit != 0) {
        if (done >= limit) return;
        // Example: limit 1000, done 900, frames 256: the piece is cut to 100 frames, and later
        // calls write nothing.
        if (frames > limit - done) frames = static_cast<size_t>(limit - done);
    }
    if (frames == 0) return;
    noteTuning(done);
    writeBytes(iq, 2 * frames);
}

// In the chosen format; frames_ counts whole frames written.
bool SampleWriter::writeBytes(const float* values, size_t count) {
    const size_t size = count * sample_format::valueBytes(format_);
    // cf32 on a little-endian host is the decoded samples as they are: no copy on the stream thread.
    const uint16_t probe = 1;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(values);
    // The first byte of the value 1 is 1 only on a little-endian host; otherwise, or for any other
    // format, the values are converted into the reused bytes_ buffer.
    if (format_ != sample_format::Format::kCf32 || *reinterpret_cast<const uint8_t*>(&probe) != 1) {
        bytes_.resize(size);
        sample_format::convert(format_, values, count, bytes_.data());
        bytes = bytes_.data();
    }
    const size_t written = file_.write(bytes, size);
    if (file_.failed()) failed_.store(true);
    if (file_.readerGone()) readerGone_.store(true);
    // Only an abandoned output leaves bytes behind; a failure or a closed pipe says so itself.
    if (!file_.failed() && !file_.readerGone()) unwrittenBytes_.fetch_add(size - written);
    // A torn frame at a blocked output's end stays torn; the count says what is whole.
    writtenBytes_ += written;
    frames_.store(writtenBytes_ / frameBytes());
    return written == size;
}

void SampleWriter::gap(uint64_t frames, double seconds) {
    if (!file_.isOpen() || failed_.load() || readerGone_.load() || limitReached()) return;
    // The mark sits at the current frame count, before any zeros, with no frames filled yet.
    GapMark mark{frames_.load(), frames, seconds, 0};
    if (fill_ && !fillStopped_.load()) {
        // Noting the tuning first places the zeros in a segment with the current tuning.
        noteTuning(mark.sampleStart);
        mark.filledFrames = fillZeros(fill_->take(seconds));
    }
    // Past the listed marks, gaps are only tallied, so the meta file stays bounded however many
    // gaps come.
    if (gaps_.size() < kMostGapMarks) {
        gaps_.push_back(mark);
    } else {
        unlisted_.gaps += 1;
        unlisted_.lostFrames += mark.lostFrames;
        unlisted_.filledFrames += mark.filledFrames;
    }
}

// 0.0 in every format: 128 in cu8. A stop is seen between pieces.
uint64_t SampleWriter::fillZeros(uint64_t frames) {
    // Zeros are written in pieces of at most 8192 frames from one buffer, so the flags and the
    // limit are checked between pieces.
    const std::vector<float> zeros(2 * 8192, 0.0f);
    const uint64_t start = frames_.load();
    while (frames_.load() - start < frames && !failed_.load() && !fillStopped_.load() && !limitReached()) {
        uint64_t piece = std::min<uint64_t>(frames - (frames_.load() - start), 8192);
        const uint64_t limit = limit_.load();
        // limitReached in the loop condition keeps limit above frames_ here, so the cut piece is
        // never negative.
        if (limit != 0) piece = std::min(piece, limit - frames_.load());
        if (!writeBytes(zeros.data(), static_cast<size_t>(2 * piece))) break;
    }
    // The frames actually written, which may be fewer than asked if the output fails, filling is
    // stopped or the limit is hit.
    return frames_.load() - start;
}

bool SampleWriter::finish(std::string& error) {
    // The data is closed first, so a failure that shows only at close is still reported, and no
    // meta file is written after it.
    const bool ok = file_.close() && !failed_.load();
    if (!ok) {
        error = writeFailure("the samples", dataPath_.empty() ? "-" : dataPath_, file_.reason());
        return false;
    }
    if (!sigmf_) return true;
    return writeMeta(error);
}

bool SampleWriter::writeMeta(std::string& error) {
    const std::string text =
        sigmfMeta(segments_, frames_.load(), description_, gaps_, sample_format::sigmfDatatype(format_), unlisted_);
    std::FILE* meta = std::fopen(metaPath_.c_str(), "wb");
    if (!meta) {
        error = "cannot open " + metaPath_ + ": " + std::strerror(errno);
        return false;
    }
    // The reason is taken at the first failure: fclose must not overwrite it.
    int failure = std::fwrite(text.data(), 1, text.size(), meta) == text.size() && std::fflush(meta) == 0 ? 0 : errno;
    if (std::fclose(meta) != 0 && failure == 0) failure = errno;
    if (failure == 0) return true;
    error = writeFailure("the SigMF meta data", metaPath_, std::strerror(failure));
    return false;
}

std::string writeFailure(const std::string& what, const std::string& path, const std::string& reason) {
    return "writing " + what + " to " + SampleFile::shownName(path) + " failed" + (reason.empty() ? "" : ": " + reason);
}

bool ItemRecorder::open(const std::string& path, std::string& error) {
    path_ = path;
    return file_.open(path, error);
}

void ItemRecorder::record(const quorvan_net::StreamItem& item) {
    if (!file_.isOpen() || failed_.load() || readerGone_.load()) return;
    // The stream is emptied and reused, so each call writes exactly one item's bytes in a single
    // write.
    buffer_.str(std::string());
    quorvan_net::ItemFileWriter(buffer_).write(item);
    const std::string bytes = buffer_.str();
    file_.write(bytes.data(), bytes.size());
    if (file_.failed()) failed_.store(true);
    if (file_.readerGone()) readerGone_.store(true);
}

bool ItemRecorder::finish(std::string& error) {
    if (file_.close() && !failed_.load()) return true;
    error = writeFailure("the stream items", path_, file_.reason());
    return false;
}

}  // namespace stream_output
