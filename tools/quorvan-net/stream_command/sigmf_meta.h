#pragma once

// The meta file of a SigMF recording.

#include <cstdint>
#include <string>
#include <vector>

namespace stream_output {

// One SigMF capture: where a tuning (rate and centre) begins in the recording.
struct Segment {
    uint64_t sampleStart = 0;
    double rate = 0;
    double frequency = 0;
    std::string datetime;  // ISO 8601, UTC
};

// Where the server's timeline skipped frames: at sampleStart of the recording, lostFrames
// never came; filledFrames zeros stand for (some of) them.
struct GapMark {
    uint64_t sampleStart = 0;
    uint64_t lostFrames = 0;
    double lostSeconds = 0;
    uint64_t filledFrames = 0;
};

// Gaps beyond those listed: only their number and size.
struct GapTally {
    uint64_t gaps = 0;
    uint64_t lostFrames = 0;
    uint64_t filledFrames = 0;
};

// "2026-12-13T18:57:38.123Z" for the current time.
std::string utcNow();

// The first segment's rate is the global rate; a segment at another rate is named in an
// annotation, since SigMF captures carry no rate. Each gap is an annotation of its own.
// datatype: the samples' SigMF name (cf32_le, ci16_le, cu8). Unlisted gaps are totals in
// the global object, beside the number of all gaps.
std::string sigmfMeta(const std::vector<Segment>& segments, uint64_t totalFrames, const std::string& description,
                      const std::vector<GapMark>& gaps = {}, const std::string& datatype = "cf32_le",
                      const GapTally& unlisted = {});

// FILE → FILE.sigmf-data and FILE.sigmf-meta; a given .sigmf-data, .sigmf-meta or .sigmf
// ending is replaced.
std::string sigmfBase(const std::string& path);

}  // namespace stream_output
