/*
 * Parses and decodes stream packets. parsePacketHeader checks the magic and the flag byte, reads
 * the resync or delta fields into the carried StreamState, validates them and fills a PacketHeader
 * ending at the body offset. decodePacket then either expands a silent packet or hands the body to
 * the sample decoder and applies the shift. A delta packet relies on the timestamp, rate, channel
 * count, sample count and profile left by earlier packets, so packets must arrive in stream order,
 * and resetStreamState starts a stream afresh.
 */
#include "stream_packet.h"

#include <cstring>

#include "varint.h"

namespace quorvan_net {

namespace {

const uint8_t kMagic[4] = {0x50, 0x43, 0x4D, 0x34};  // "PCM4"

// Keeps only the low 32 bits of a varint; a value whose low 32 bits are zero or have the top bit
// set then fails the plausibility checks below.
inline int32_t low32(uint64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

inline int16_t readInt16(const uint8_t* p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))); }

inline int64_t readInt64(const uint8_t* p) {
    uint64_t v = 0;
    // Little-endian: byte 7 is shifted in first and ends up most significant.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

inline bool fail(std::string& reason, const char* text) {
    reason = text;
    return false;
}

}  // namespace

void resetStreamState(StreamState& state) {
    state.resynced = false;
    state.lastTimestamp = 0;
    state.sampleRate = 0;
    state.channelCount = 0;
    state.sampleCount = 0;
    state.qualityA = kNoQuality;
    state.qualityB = kNoQuality;
    // kNoProfile makes the next parsed packet call selectProfile, whatever profile it names.
    state.decoder.profile = kNoProfile;
    state.decoder.complex = false;
    state.decoder.scaled = false;
    state.decoder.complexStages.clear();
    state.decoder.realStages.clear();
}

bool parsePacketHeader(StreamState& state, const uint8_t* bytes, size_t length, PacketHeader& h, std::string& reason) {
    using namespace packet_flags;
    if (length < 5) return fail(reason, "header: packet too short");
    if (std::memcmp(bytes, kMagic, 4) != 0) return fail(reason, "header: bad magic");
    const uint8_t flags = bytes[4];
    const int profile = flags & kProfileMask;
    size_t pos = 5;
    if ((flags & kEscape) && (flags & kSilent)) return fail(reason, "header: escape and silent are mutually exclusive");

    uint64_t v = 0;
    if (flags & kResync) {
        if (length < 13) return fail(reason, "header: truncated timestamp");
        // A resync packet carries an absolute 8-byte timestamp at offset 5, then the optional
        // count, the rate and the channel count.
        state.lastTimestamp = readInt64(bytes + 5);
        pos = 13;
        if (flags & kCount) {
            if (!readVarint(bytes, length, pos, v)) return fail(reason, "header: malformed sample count");
            state.sampleCount = low32(v);
        }
        if (!readVarint(bytes, length, pos, v)) return fail(reason, "header: malformed sample rate");
        state.sampleRate = low32(v);
        if (pos >= length) return fail(reason, "header: truncated channel count");
        state.channelCount = bytes[pos++];
        state.resynced = true;
    } else {
        if (!state.resynced) return fail(reason, "header: delta packet before any resynchronisation point");
        if (!readVarint(bytes, length, pos, v)) return fail(reason, "header: malformed timestamp delta");
        // The zigzag delta is added in unsigned arithmetic, so a large delta wraps modulo 2^64
        // instead of overflowing a signed value.
        state.lastTimestamp =
            static_cast<int64_t>(static_cast<uint64_t>(state.lastTimestamp) + static_cast<uint64_t>(zigzag(v)));
        // Without the count flag, the previous packet's count stays in effect.
        if (flags & kCount) {
            if (!readVarint(bytes, length, pos, v)) return fail(reason, "header: malformed sample count");
            state.sampleCount = low32(v);
        }
    }
    if (flags & kQuality) {
        if (pos + 4 > length) return fail(reason, "header: truncated signal quality");
        state.qualityA = readInt16(bytes + pos);
        state.qualityB = readInt16(bytes + pos + 2);
        pos += 4;
    }
    // These checks read the state, not the packet: a delta packet passes only on the rate and
    // channel count of the latest resync.
    if (state.sampleRate < 1 || state.channelCount < 1) return fail(reason, "header: implausible metadata");
    if (state.sampleCount < 1) return fail(reason, "header: implausible sample count");
    // selectProfile runs only when the id differs from the current one; a flag byte of 0x2B, for
    // example, names profile 3 with the resync and count bits set.
    if (profile != state.decoder.profile && !selectProfile(state.decoder, profile, reason)) return false;

    h.timestamp = state.lastTimestamp;
    h.sampleRate = state.sampleRate;
    h.channelCount = state.channelCount;
    h.sampleCount = state.sampleCount;
    h.profile = profile;
    h.silent = (flags & kSilent) != 0;
    h.escape = (flags & kEscape) != 0;
    h.shift = 0;
    h.qualityA = state.qualityA;
    h.qualityB = state.qualityB;

    if (h.silent) {
        if (pos != length) return fail(reason, "silent packet carries a body");
        if (state.decoder.complex && (h.sampleCount & 1) != 0) return fail(reason, "not a whole number of frames");
    } else if (state.decoder.scaled) {
        // Only non-silent packets of a scaled profile carry the shift byte, just before the body.
        if (pos >= length) return fail(reason, "scaled packet carries no shift byte");
        if (bytes[pos] > 15) return fail(reason, "shift out of range 0..15");
        h.shift = bytes[pos++];
    }
    h.bodyOffset = pos;
    return true;
}

bool decodePacket(StreamState& state, const uint8_t* bytes, size_t length, int32_t limit, std::vector<int16_t>& out,
                  PacketHeader& h, std::string& reason) {
    reason.clear();
    if (!parsePacketHeader(state, bytes, length, h, reason)) return false;
    // Bounds the work and memory of one packet before anything is decoded.
    if (h.sampleCount > limit) return false;
    if (h.silent) {
        advanceSilent(state.decoder, h.sampleCount, out);
        return true;
    }
    if (!decodeSamples(state.decoder, bytes + h.bodyOffset, length - h.bodyOffset, h.sampleCount, h.escape, out,
                       reason))
        return false;
    applyShift(out, h.shift);
    return true;
}

}  // namespace quorvan_net
