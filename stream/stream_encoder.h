#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sample_decoder.h"

namespace quorvan_net {

// The server's side of the stream format: used by tests, benchmarks, the
// encode command and the simulator. Produces packets the decoder accepts.

struct HeaderFields {
    int profile = 0;
    bool resync = false;
    int64_t timestamp = 0;       // absolute (resync) or delta to the previous packet
    bool withCount = false;
    uint64_t sampleCount = 0;    // written as a varint when withCount
    uint64_t sampleRate = 0;     // resync only
    uint8_t channelCount = 2;    // resync only
    bool withQuality = false;
    int16_t qualityA = -32768;
    int16_t qualityB = -32768;
    bool silent = false;
    bool escape = false;
    bool withShift = false;      // scaled profile, not silent
    uint8_t shift = 0;
};

void writeVarint(uint64_t value, std::vector<uint8_t>& out);
void writePacketHeader(const HeaderFields& fields, std::vector<uint8_t>& out);

// The Rice parameter (0..30) that codes the residuals in the fewest bits, and that size in bits
// (including the parameter byte).
struct RiceChoice {
    int k = 0;
    uint64_t bits = 0;
};
RiceChoice chooseRiceParameter(const int32_t* residuals, size_t count);
void writeRiceBody(const int32_t* residuals, size_t count, int k, std::vector<uint8_t>& out);

enum class BodyChoice { kAuto, kRice, kEscape };

struct PacketOptions {
    int64_t timestamp = 0;        // nanoseconds of the packet's first sample
    int32_t sampleRate = 0;
    uint8_t channelCount = 2;
    bool resync = false;          // forced for the first packet after construction or reset()
    bool forceCount = false;      // write the count even when it did not change
    bool withQuality = false;
    int16_t qualityA = -32768;
    int16_t qualityB = -32768;
    int shift = 0;                // scaled profile: the shift byte (values are given before scaling)
    BodyChoice body = BodyChoice::kAuto;
    bool allowSilent = true;      // all-zero input becomes a silent packet
};

class StreamEncoder {
public:
    explicit StreamEncoder(int profile);

    // Fresh predictors; the next packet is a resynchronisation point with a count.
    void reset();

    // Appends one stream packet for `count` 16-bit values (I, Q interleaved for complex
    // profiles) to `out`. For the scaled profile the values are the ones before the shift.
    void encode(const int16_t* values, size_t count, const PacketOptions& options, std::vector<uint8_t>& out);
    std::vector<uint8_t> encode(const std::vector<int16_t>& values, const PacketOptions& options);

    int profile() const { return stages_.profile; }
    const SampleDecoder& stages() const { return stages_; }

private:
    SampleDecoder stages_;
    std::vector<int32_t> residuals_;
    bool started_ = false;
    int64_t lastTimestamp_ = 0;
    uint64_t lastCount_ = 0;
};

// Rounds values to the nearest multiple of 2^shift and divides by it (halves away from zero),
// saturating to 16 bits: what the scaled profile transmits for a given shift.
std::vector<int16_t> quantizeForShift(const int16_t* values, size_t count, int shift);

// x / 2^shift rounded to nearest, halves away from zero (x itself for shift <= 0).
int64_t roundedShift(int64_t x, int shift);

// Splits 32-bit channel values into the inner 16-bit values and `extraBits` low bits each,
// after dividing them by 2^finalShift rounded as roundedShift does, and wraps the inner
// packet as a channel packet. Values that do not fit are saturated.
void encodeChannelPacket(StreamEncoder& inner, const int32_t* values, size_t count, int extraBits,
                         int finalShift, const PacketOptions& options, std::vector<uint8_t>& out);

}  // namespace quorvan_net
