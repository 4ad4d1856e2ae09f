#pragma once

// Where the stream command puts what it receives: float32 I/Q (raw, or as a SigMF
// recording with its meta file) and, optionally, every stream item for a later replay.
// Writing happens on the client's stream thread; the counters may be read from any thread.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "stream/item_file.h"

namespace stream_output {

// One SigMF capture: where a tuning (rate and centre) begins in the recording.
struct Segment {
    uint64_t sampleStart = 0;
    double rate = 0;
    double frequency = 0;
    std::string datetime;  // ISO 8601, UTC
};

// "2026-12-13T18:57:38.123Z" for the current time.
std::string utcNow();

// The meta file of a cf32_le recording: the first segment's rate is the global rate; a
// segment at another rate is named in an annotation, since SigMF captures carry no rate.
std::string sigmfMeta(const std::vector<Segment>& segments, uint64_t totalFrames, const std::string& description);

// FILE → FILE.sigmf-data and FILE.sigmf-meta; a given .sigmf-data, .sigmf-meta or .sigmf
// ending is replaced.
std::string sigmfBase(const std::string& path);

class SampleWriter {
public:
    SampleWriter() = default;
    ~SampleWriter();
    SampleWriter(const SampleWriter&) = delete;
    SampleWriter& operator=(const SampleWriter&) = delete;

    // path "-" is standard output (not with sigmf); false with a message on failure.
    bool open(const std::string& path, bool sigmf, std::string& error);
    void setDescription(const std::string& text) { description_ = text; }
    // 0: no limit. Frames beyond the limit are dropped; the last piece is cut.
    void setFrameLimit(uint64_t frames) { limit_ = frames; }

    // The tuning of the samples that follow.
    void setTuning(double rate, double frequency);
    void write(const float* iq, size_t frames);

    uint64_t frames() const { return frames_.load(); }
    bool limitReached() const { return limit_ != 0 && frames_.load() >= limit_; }
    bool failed() const { return failed_.load(); }

    // Closes the data and writes the meta file; false with a message on failure.
    bool finish(std::string& error);

    const std::vector<Segment>& segments() const { return segments_; }
    const std::string& dataPath() const { return dataPath_; }
    const std::string& metaPath() const { return metaPath_; }

private:
    std::FILE* out_ = nullptr;
    bool ownsFile_ = false;
    bool sigmf_ = false;
    std::string dataPath_;
    std::string metaPath_;
    std::string description_;
    uint64_t limit_ = 0;
    double rate_ = 0;
    double frequency_ = 0;
    std::vector<Segment> segments_;
    std::atomic<uint64_t> frames_{0};
    std::atomic<bool> failed_{false};
};

// Every stream item, in the item-file format that `decode` replays.
class ItemRecorder {
public:
    bool open(const std::string& path, std::string& error);
    void record(const quorvan_net::StreamItem& item);
    bool failed() const { return failed_.load(); }
    bool finish(std::string& error);

private:
    std::ofstream out_;
    std::unique_ptr<quorvan_net::ItemFileWriter> writer_;
    std::string path_;
    std::atomic<bool> failed_{false};
};

}  // namespace stream_output
