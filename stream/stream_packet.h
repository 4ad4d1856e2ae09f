#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sample_decoder.h"

namespace quorvan_net {

constexpr int16_t kNoQuality = -32768;

namespace packet_flags {
constexpr uint8_t kProfileMask = 0x07;
constexpr uint8_t kCount = 0x08;
constexpr uint8_t kSilent = 0x10;
constexpr uint8_t kResync = 0x20;
constexpr uint8_t kQuality = 0x40;
constexpr uint8_t kEscape = 0x80;
}  // namespace packet_flags

// Parse state of one stream, carried from packet to packet.
struct StreamState {
    bool resynced = false;
    int64_t lastTimestamp = 0;
    int32_t sampleRate = 0;
    int32_t channelCount = 0;
    int32_t sampleCount = 0;
    int16_t qualityA = kNoQuality;
    int16_t qualityB = kNoQuality;
    SampleDecoder decoder;  // decoder.profile is the current profile id
    std::vector<int16_t> innerValues;  // reused by channel packets for their inner values
};

void resetStreamState(StreamState& state);

struct PacketHeader {
    int64_t timestamp = 0;
    int32_t sampleRate = 0;
    int32_t channelCount = 0;
    int32_t sampleCount = 0;
    int profile = 0;
    bool silent = false;
    bool escape = false;
    int shift = 0;
    int16_t qualityA = kNoQuality;
    int16_t qualityB = kNoQuality;
    size_t bodyOffset = 0;
};

// Validates the header and updates the state; false with the reason of the first failed check.
bool parsePacketHeader(StreamState& state, const uint8_t* bytes, size_t length, PacketHeader& header,
                       std::string& reason);

// Header plus body: the decoded 16-bit values of one packet (shift applied).
bool decodePacket(StreamState& state, const uint8_t* bytes, size_t length, int32_t limit,
                  std::vector<int16_t>& out, PacketHeader& header, std::string& reason);

}  // namespace quorvan_net
