#pragma once

// Where the stream command puts what it receives: I/Q in the chosen format (raw, or as a SigMF
// recording with its meta file) and, optionally, every stream item for a later replay.
// Writing happens on the client's stream thread; the counters may be read from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sample_format.h"
#include "stream/gap_fill.h"
#include "stream/item_file.h"
#include "stream_command/sample_file.h"
#include "stream_command/sigmf_meta.h"

namespace stream_output {

// "writing WHAT to PATH failed: REASON", PATH "-" as "standard output".
std::string writeFailure(const std::string& what, const std::string& path, const std::string& reason);

class SampleWriter {
public:
    SampleWriter() = default;
    ~SampleWriter();
    SampleWriter(const SampleWriter&) = delete;
    SampleWriter& operator=(const SampleWriter&) = delete;

    // path "-" is standard output (not with sigmf); false with a message on failure.
    bool open(const std::string& path, bool sigmf, std::string& error);
    void setDescription(const std::string& text) { description_ = text; }
    // 0: no limit. Frames beyond the limit are dropped; the last piece is cut. From any thread.
    void setFrameLimit(uint64_t frames) { limit_.store(frames); }
    void setFormat(sample_format::Format format) { format_ = format; }
    size_t frameBytes() const { return sample_format::frameBytes(format_); }

    // Lost frames are filled with zeros at `rate`, the rate asked for: at most
    // GapFill::kLargestFillSeconds of one gap and `budgetSeconds` in all.
    void setGapFill(double rate, double budgetSeconds) { fill_.emplace(rate, budgetSeconds); }
    // The zeros of a run without --seconds come to at most this.
    static constexpr double kFillBudgetSeconds = 600;
    // From any thread: a fill under way ends after its current piece, and no other begins.
    void stopFilling() { fillStopped_.store(true); }
    // The gaps listed for the meta file; the rest are only counted.
    static constexpr size_t kMostGapMarks = 1000;

    // The tuning of the samples that follow.
    void setTuning(double rate, double frequency);
    void write(const float* iq, size_t frames);
    // The server's timeline skipped `frames` frames (`seconds` at the server's rate) before
    // the samples that follow: noted for the meta file, and filled when asked.
    void gap(uint64_t frames, double seconds);
    // From any thread: a blocked output is given up (the user stopped).
    void abandon() { file_.abandon(); }

    uint64_t frames() const { return frames_.load(); }
    bool limitReached() const {
        const uint64_t limit = limit_.load();
        return limit != 0 && frames_.load() >= limit;
    }
    bool failed() const { return failed_.load(); }
    // The output was a pipe and its reader closed it: nothing more is written.
    bool readerGone() const { return readerGone_.load(); }

    // Closes the data and writes the meta file; false with a message on failure.
    bool finish(std::string& error);

    // What was handed over but could not be written because the output was abandoned.
    uint64_t unwrittenBytes() const { return unwrittenBytes_.load(); }

    const std::vector<Segment>& segments() const { return segments_; }
    const std::vector<GapMark>& gaps() const { return gaps_; }
    const GapTally& unlistedGaps() const { return unlisted_; }
    const std::string& dataPath() const { return dataPath_; }
    const std::string& metaPath() const { return metaPath_; }

private:
    bool writeMeta(std::string& error);
    void noteTuning(uint64_t done);
    bool writeBytes(const float* values, size_t count);
    uint64_t fillZeros(uint64_t frames);

    SampleFile file_;
    bool sigmf_ = false;
    std::optional<quorvan_net::GapFill> fill_;
    std::atomic<bool> fillStopped_{false};
    std::string dataPath_;
    std::string metaPath_;
    std::string description_;
    std::atomic<uint64_t> limit_{0};
    double rate_ = 0;
    double frequency_ = 0;
    std::vector<Segment> segments_;
    std::vector<GapMark> gaps_;
    GapTally unlisted_;
    sample_format::Format format_ = sample_format::Format::kCf32;
    std::vector<uint8_t> bytes_;
    std::atomic<uint64_t> frames_{0};
    uint64_t writtenBytes_ = 0;
    std::atomic<uint64_t> unwrittenBytes_{0};
    std::atomic<bool> failed_{false};
    std::atomic<bool> readerGone_{false};
};

// Every stream item, in the item-file format that `decode` replays; written like the
// samples, so that a pipe behaves the same.
class ItemRecorder {
public:
    bool open(const std::string& path, std::string& error);
    void record(const quorvan_net::StreamItem& item);
    void abandon() { file_.abandon(); }
    bool failed() const { return failed_.load(); }
    bool readerGone() const { return readerGone_.load(); }
    bool finish(std::string& error);

private:
    SampleFile file_;
    std::ostringstream buffer_;
    std::string path_;
    std::atomic<bool> failed_{false};
    std::atomic<bool> readerGone_{false};
};

}  // namespace stream_output
