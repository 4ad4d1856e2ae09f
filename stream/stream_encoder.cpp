/*
 * Encodes sample packets: the predictor cascade turns values into residuals, a header carries
 * profile, flags, timestamp and count, and the body is Rice codes, raw 16-bit escape values or
 * nothing for silence. Every packet is analysed, whatever its body, so the stages advance as a
 * decoder's would. Later headers send the timestamp as a delta and may omit the count; reset
 * forgets both and rebuilds the stages.
 */
#include "stream_encoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bit_writer.h"
#include "stream_packet.h"
#include "varint.h"

namespace quorvan_net {

namespace {

// 0 maps to 0, -1 to 1, 1 to 2 and -3 to 5, so small magnitudes get small codes.
inline uint32_t zigzag32(int32_t v) { return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31); }

void putLe(uint64_t v, int bytes, std::vector<uint8_t>& out) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Total bits of the codes with parameter k, the parameter byte included.
uint64_t riceBits(const int32_t* residuals, size_t count, int k) {
    // Each code is the quotient in one-bits, a zero and k remainder bits; -3 at k = 1 is u = 5, q
    // = 2, four bits.
    uint64_t bits = 8 + static_cast<uint64_t>(count) * static_cast<uint64_t>(k + 1);
    for (size_t i = 0; i < count; ++i) bits += zigzag32(residuals[i]) >> k;
    return bits;
}

}  // namespace

// Seven bits a byte, lowest group first, with the high bit set while more follow: 300 becomes 0xAC
// 0x02.
void writeVarint(uint64_t value, std::vector<uint8_t>& out) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

void writePacketHeader(const HeaderFields& f, std::vector<uint8_t>& out) {
    using namespace packet_flags;
    const uint8_t flags = static_cast<uint8_t>((f.profile & kProfileMask) | (f.withCount ? kCount : 0) |
                                               (f.silent ? kSilent : 0) | (f.resync ? kResync : 0) |
                                               (f.withQuality ? kQuality : 0) | (f.escape ? kEscape : 0));
    out.insert(out.end(), {0x50, 0x43, 0x4D, 0x34, flags});
    // A resync header carries the absolute 8-byte timestamp, the sample rate and the channel
    // count; otherwise only a zigzagged delta is sent.
    if (f.resync) {
        putLe(static_cast<uint64_t>(f.timestamp), 8, out);
        if (f.withCount) writeVarint(f.sampleCount, out);
        writeVarint(f.sampleRate, out);
        out.push_back(f.channelCount);
    } else {
        writeVarint(zigzagEncode(f.timestamp), out);
        if (f.withCount) writeVarint(f.sampleCount, out);
    }
    if (f.withQuality) {
        putLe(static_cast<uint16_t>(f.qualityA), 2, out);
        putLe(static_cast<uint16_t>(f.qualityB), 2, out);
    }
    if (f.withShift) out.push_back(f.shift);
}

RiceChoice chooseRiceParameter(const int32_t* residuals, size_t count) {
    // The size is convex in k, so walk downhill from an estimate taken from the mean.
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += zigzag32(residuals[i]);
    const uint64_t mean = count ? sum / count : 0;
    // k becomes the floor of log2 of the mean: a mean of 10 gives k = 3, and an empty input gives
    // 0.
    int k = 0;
    while (k < 30 && (uint64_t{1} << (k + 1)) <= mean) ++k;
    RiceChoice best{k, riceBits(residuals, count, k)};
    // Walks down, then up, while the size strictly falls; the first rise ends a direction.
    for (int dir : {-1, 1}) {
        for (int c = best.k + dir; c >= 0 && c <= 30; c += dir) {
            const uint64_t bits = riceBits(residuals, count, c);
            if (bits >= best.bits) break;
            best = {c, bits};
        }
    }
    return best;
}

void writeRiceBody(const int32_t* residuals, size_t count, int k, std::vector<uint8_t>& out) {
    // Sized exactly up front (plus room for whole-word stores), then written a word at a time.
    const uint64_t bits = riceBits(residuals, count, k) - 8;
    const size_t start = out.size();
    // Eight spare bytes let each put store a whole word past the last written byte.
    out.resize(start + 1 + static_cast<size_t>((bits + 7) / 8) + 8);
    out[start] = static_cast<uint8_t>(k);
    uint8_t* p = out.data() + start + 1;
    uint64_t acc = 0;
    int used = 0;
    // ORs v in above the pending bits, stores eight bytes, advances over the complete bytes and
    // keeps the fewer than eight bits left.
    auto put = [&](uint64_t v, int n) {  // n <= 56; used <= 7 on entry
        acc |= v << used;
        used += n;
        std::memcpy(p, &acc, 8);
        const int whole = used & ~7;
        p += whole >> 3;
        acc = whole == 64 ? 0 : acc >> whole;
        used -= whole;
    };
    const uint32_t mask = (uint32_t{1} << k) - 1;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t u = zigzag32(residuals[i]);
        uint64_t q = u >> k;
        const uint64_t r = u & mask;
        if (q + 1 + static_cast<uint64_t>(k) <= 56) {
            // For u = 5, k = 1: q = 2 and r = 1 give 0b1011, read from the low end as one, one,
            // zero, then remainder 1.
            put(((uint64_t{1} << q) - 1) | (r << (q + 1)), static_cast<int>(q) + 1 + k);
            continue;
        }
        // A quotient of 56 or more is written in 56-bit runs of ones; r << 1 then supplies the
        // terminating zero before the remainder.
        for (; q >= 56; q -= 56) put((uint64_t{1} << 56) - 1, 56);
        put((uint64_t{1} << q) - 1, static_cast<int>(q));
        put(r << 1, k + 1);
    }
    if (used > 0) {
        std::memcpy(p, &acc, 8);
        ++p;
    }
    out.resize(static_cast<size_t>(p - out.data()));
}

StreamEncoder::StreamEncoder(int profile) {
    std::string reason;
    if (!selectProfile(stages_, profile, reason)) throw std::invalid_argument(reason);
}

void StreamEncoder::reset() {
    std::string reason;
    selectProfile(stages_, stages_.profile, reason);
    started_ = false;
    lastTimestamp_ = 0;
    lastCount_ = 0;
}

void StreamEncoder::encode(const int16_t* values, size_t count, const PacketOptions& o, std::vector<uint8_t>& out) {
    if (count == 0 || (stages_.complex && count % 2 != 0))
        throw std::invalid_argument("sample count does not fit the profile");
    if (o.shift < 0 || o.shift > 15) throw std::invalid_argument("shift out of range");

    HeaderFields h;
    h.profile = stages_.profile;
    // The first packet after construction or reset is always a resync; later timestamps are sent
    // as a wrapping difference.
    h.resync = o.resync || !started_;
    h.timestamp = h.resync ? o.timestamp
                           : static_cast<int64_t>(static_cast<uint64_t>(o.timestamp) - static_cast<uint64_t>(lastTimestamp_));
    // The count is omitted only on a non-resync packet whose count equals the last packet's.
    h.withCount = h.resync || o.forceCount || count != lastCount_;
    h.sampleCount = count;
    h.sampleRate = static_cast<uint64_t>(o.sampleRate);
    h.channelCount = o.channelCount;
    h.withQuality = o.withQuality;
    h.qualityA = o.qualityA;
    h.qualityB = o.qualityB;

    const bool allZero = std::all_of(values, values + count, [](int16_t v) { return v == 0; });
    h.silent = o.allowSilent && o.body == BodyChoice::kAuto && allZero;

    const int64_t frames = stages_.complex ? static_cast<int64_t>(count / 2) : static_cast<int64_t>(count);
    for (auto& s : stages_.complexStages) s.prepareForPacket(frames);
    for (auto& s : stages_.realStages) s.prepareForPacket(frames);
    if (residuals_.size() < count) residuals_.resize(count);
    // Analysed before the body is chosen, so silent and escape packets advance the stages too;
    // fits is false when a residual exceeded 32 bits.
    const bool fits = analyseValues(stages_, values, count, residuals_.data());

    started_ = true;
    lastTimestamp_ = o.timestamp;
    lastCount_ = count;

    if (h.silent) {
        writePacketHeader(h, out);
        return;
    }
    h.withShift = stages_.scaled;
    h.shift = static_cast<uint8_t>(o.shift);

    RiceChoice rice;
    if (fits && o.body != BodyChoice::kEscape) rice = chooseRiceParameter(residuals_.data(), count);
    const uint64_t riceBytes = (rice.bits + 7) / 8;
    // Escape when a residual did not fit, when asked, or when Rice would take more than two bytes
    // a sample: 100 samples switch beyond 200 bytes, parameter byte included.
    h.escape = !fits || o.body == BodyChoice::kEscape || (o.body == BodyChoice::kAuto && riceBytes > 2 * count);

    writePacketHeader(h, out);
    if (h.escape) {
        for (size_t i = 0; i < count; ++i) putLe(static_cast<uint16_t>(values[i]), 2, out);
    } else {
        writeRiceBody(residuals_.data(), count, rice.k, out);
    }
}

std::vector<uint8_t> StreamEncoder::encode(const std::vector<int16_t>& values, const PacketOptions& options) {
    std::vector<uint8_t> out;
    encode(values.data(), values.size(), options, out);
    return out;
}

// Unlike a plain shift (floor), the error is centred on 0: dropping low bits adds no DC offset.
int64_t roundedShift(int64_t x, int shift) {
    if (shift <= 0) return x;
    const int64_t half = int64_t{1} << (shift - 1);
    return x >= 0 ? (x + half) >> shift : -((-x + half) >> shift);
}

std::vector<int16_t> quantizeForShift(const int16_t* values, size_t count, int shift) {
    std::vector<int16_t> out(values, values + count);
    for (auto& v : out) {
        const int64_t q = roundedShift(v, shift);
        v = static_cast<int16_t>(std::min<int64_t>(std::max<int64_t>(q, -32768), 32767));
    }
    return out;
}

void encodeChannelPacket(StreamEncoder& inner, const int32_t* values, size_t count, int extraBits, int finalShift,
                         const PacketOptions& options, std::vector<uint8_t>& out) {
    if (extraBits < 0 || extraBits > 15 || finalShift < 0 || finalShift > 15)
        throw std::invalid_argument("channel bits out of range");
    std::vector<int16_t> top(count);
    std::vector<uint16_t> low(count);
    const int32_t lowMask = (int32_t{1} << extraBits) - 1;
    for (size_t i = 0; i < count; ++i) {
        const auto v = static_cast<int32_t>(roundedShift(values[i], finalShift));
        // The floor shift and the mask split v as t · 2^extraBits + l: with extraBits 4, -17 gives
        // t = -2 and l = 15.
        int32_t t = v >> extraBits;
        int32_t l = v & lowMask;
        // Beyond 16 bits, the top saturates and the low bits take their extreme so the pair stays
        // at the edge.
        if (t > 32767) {
            t = 32767;
            l = lowMask;
        } else if (t < -32768) {
            t = -32768;
            l = 0;
        }
        top[i] = static_cast<int16_t>(t);
        low[i] = static_cast<uint16_t>(l);
    }
    std::vector<uint8_t> packet;
    inner.encode(top.data(), count, options, packet);

    // Layout: a byte with extraBits in the high nibble and finalShift in the low, the inner
    // packet's 4-byte little-endian length, the packet, then extraBits low bits per value.
    out.push_back(static_cast<uint8_t>((extraBits << 4) | finalShift));
    putLe(packet.size(), 4, out);
    out.insert(out.end(), packet.begin(), packet.end());
    if (extraBits > 0) {
        BitWriter writer(out);
        for (size_t i = 0; i < count; ++i) writer.put(low[i], extraBits);
    }
}

}  // namespace quorvan_net
