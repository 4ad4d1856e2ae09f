/*
 * Encodes one user's view of a receiver's band blocks into WebSocket messages, either the full
 * band or one decimated narrow channel. produce chooses the path from each block's request. Each
 * path compares the request and block with the state it last announced (mode, epochs, rate,
 * decimation). On a change it pushes a text announcement ahead of the binary packet and replaces
 * the encoder, and for channels the cutter. Switching between full band and channel always
 * re-announces, because channelMode_ differs. With a dump buffer, the values the client should
 * decode are appended too.
 */
#include "stream_feed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "protocol/binary_prefix.h"
#include "server_messages.h"

namespace quorvan_sim {

using quorvan_net::BodyChoice;
using quorvan_net::PacketOptions;
using quorvan_net::StreamEncoder;

// Worked example: noise RMS 10 and margin 6 give step 10 × 3.464 × 0.501 ≈ 17.4, log2 ≈ 4.1, so
// shift 4. Steps under 2 return 0, and the result is capped at 15.
int shiftForMargin(double noiseRms, int margin) {
    if (margin <= 0 || noiseRms <= 0) return 0;
    // Uniform quantisation with step 2^s adds noise of RMS 2^s / sqrt(12).
    const double step = noiseRms * std::sqrt(12.0) * std::pow(10.0, -margin / 20.0);
    if (step < 2.0) return 0;
    return std::clamp(int(std::floor(std::log2(step))), 0, 15);
}

namespace {

int profileFor(const FeedRequest& r) {
    // Any positive margin selects profile 2 whatever realMode says.
    if (r.margin > 0) return 2;
    return r.realMode ? 1 : 0;
}

void appendLe(std::vector<uint8_t>& out, const void* data, size_t bytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    // Copies host byte order, so the dump is little-endian only on a little-endian host.
    out.insert(out.end(), p, p + bytes);  // little-endian host
}

// Extra bits needed so that every value, after dropping `finalShift` bits (rounded as the
// channel encoder does), has its top part within 16 bits.
int extraBitsFor(const std::vector<int32_t>& values, int finalShift) {
    int64_t peak = 0;
    for (int32_t v : values) {
        const int64_t q = quorvan_net::roundedShift(v, finalShift);
        // Negative values map to -(q + 1), so -32768 counts like 32767 and needs no extra bit. A
        // peak of 100000 gives e = 2, since 100000 >> 2 = 25000.
        peak = std::max(peak, q < 0 ? -(q + 1) : q);
    }
    int e = 0;
    while (e < 15 && (peak >> e) > 32767) ++e;
    return e;
}

}  // namespace

void StreamFeed::produce(const BandBlock& block, const FeedRequest& request, const PacketTweaks& tweaks,
                         std::vector<OutMessage>& out, std::vector<uint8_t>* intended) {
    if (request.channel)
        produceChannel(block, request, tweaks, out, intended);
    else
        produceFullBand(block, request, tweaks, out, intended);
}

void StreamFeed::produceFullBand(const BandBlock& block, const FeedRequest& request, const PacketTweaks& tweaks,
                                 std::vector<OutMessage>& out, std::vector<uint8_t>* intended) {
    const int profile = profileFor(request);
    // Leaving channel mode, a new epoch or a rate change all force the stream message. Resetting
    // the cutter drops any channel state.
    const bool announce = !started_ || channelMode_ || epoch_ != request.formatEpoch || rate_ != block.rate;
    if (announce) {
        out.push_back({false, streamMessage(block.rate), {}});
        encoder_.reset();
        cutter_.reset();
        started_ = true;
        channelMode_ = false;
        epoch_ = request.formatEpoch;
        rate_ = block.rate;
    }
    // A new profile restarts the predictors on both sides without an announcement.
    if (!encoder_ || encoder_->profile() != profile) encoder_ = std::make_unique<StreamEncoder>(profile);

    PacketOptions options;
    options.timestamp = block.timestampNs;
    // Truncated here, whereas the channel path rounds its rate.
    options.sampleRate = int32_t(block.rate);
    options.body = tweaks.escape ? BodyChoice::kEscape : BodyChoice::kAuto;
    const size_t count = block.frames * 2;
    const int16_t* values = block.iq;
    if (profile == 2) {
        options.shift = shiftForMargin(block.noiseRms, request.margin);
        // scratch16_ keeps the quantised values alive until encode has read them.
        scratch16_ = quorvan_net::quantizeForShift(block.iq, count, options.shift);
        values = scratch16_.data();
    }

    OutMessage m;
    m.binary = true;
    m.bytes.reserve(count + 64);
    m.bytes.push_back(quorvan_net::kFullBandPrefix);
    encoder_->encode(values, count, options, m.bytes);
    out.push_back(std::move(m));

    if (intended) {
        for (size_t i = 0; i < count; ++i) {
            int32_t v = values[i];
            // Rebuilds the value the client gets by shifting back up, clamped to 16 bits. With
            // shift 4, 2048 would be 32768 and is stored as 32767.
            if (profile == 2) v = std::clamp(v * (int32_t(1) << options.shift), -32768, 32767);
            const int16_t s = int16_t(v);
            appendLe(*intended, &s, 2);
        }
    }
}

void StreamFeed::announceChannel(const BandBlock& block, double offset, bool moveOnly, std::vector<OutMessage>& out) {
    const int decimation = cutter_->decimation();
    ChanAnnouncement c;
    c.rfHz = block.rfHz;
    c.centreOffsetHz = offset;
    c.moveOnly = moveOnly;
    c.atNs = block.timestampNs;
    c.sampleRate = block.rate / decimation;
    c.decimation = decimation;
    c.deviceRate = block.rate;
    out.push_back({false, chanMessage(c), {}});
}

void StreamFeed::produceChannel(const BandBlock& block, const FeedRequest& request, const PacketTweaks& tweaks,
                                std::vector<OutMessage>& out, std::vector<uint8_t>* intended) {
    // Worked example: rate 2.4e6 and a channel rate of 250e3 give 9.6, rounded to 10, so outRate
    // is 240000. Channel rates below 1 count as 1, and decimation is at least 1.
    const int decimation = std::max(1, int(std::lround(block.rate / std::max(1.0, request.channelRate))));
    const double outRate = block.rate / decimation;
    // The channel stays inside the band the receiver delivers.
    const double limit = std::max(0.0, 0.5 * block.rate - 0.5 * outRate);
    // With the numbers above, limit is 1200000 − 120000 = 1080000. A channel asked for 1.5 MHz
    // above the tuning is pinned there and rounded to whole hertz.
    const double offset = std::round(std::clamp(request.channelRf - block.rfHz, -limit, limit));

    // Any of these rebuilds the cutter and encoder and sends a full announcement. A bare offset
    // change does neither.
    const bool restart = !started_ || !channelMode_ || !cutter_ || channelEpoch_ != request.channelEpoch ||
                         epoch_ != request.formatEpoch || rate_ != block.rate || cutter_->decimation() != decimation;
    if (restart) {
        cutter_ = std::make_unique<ChannelCutter>(decimation, block.rate);
        cutter_->setOffset(offset);
        encoder_ = std::make_unique<StreamEncoder>(0);
        started_ = true;
        channelMode_ = true;
        epoch_ = request.formatEpoch;
        channelEpoch_ = request.channelEpoch;
        rate_ = block.rate;
        channelRate_ = outRate;
        announceChannel(block, offset, false, out);
    } else if (offset != cutter_->offset()) {
        cutter_->setOffset(offset);
        announceChannel(block, offset, true, out);
    }

    scratch32_.clear();
    cutter_->process(block.iq, block.frames, scratch32_);
    // When the cutter yields nothing, no packet is sent, though an announcement may already be
    // queued in out.
    if (scratch32_.empty()) return;

    const int finalShift = shiftForMargin(block.noiseRms, request.margin);
    // Recomputed for every packet from that packet's own values.
    const int extraBits = extraBitsFor(scratch32_, finalShift);
    PacketOptions options;
    options.timestamp = block.timestampNs;
    options.sampleRate = int32_t(std::lround(outRate));
    options.body = tweaks.escape ? BodyChoice::kEscape : BodyChoice::kAuto;

    OutMessage m;
    m.binary = true;
    m.bytes.reserve(scratch32_.size() * 2 + 64);
    m.bytes.push_back(quorvan_net::kChannelPrefix);
    m.bytes.push_back(0);  // channel number
    quorvan_net::encodeChannelPacket(*encoder_, scratch32_.data(), scratch32_.size(), extraBits, finalShift, options,
                                     m.bytes);
    out.push_back(std::move(m));

    // Lossy channels add nothing to the dump, unlike the full band, which is dumped in both modes.
    if (intended && finalShift == 0) {
        for (int32_t v : scratch32_) appendLe(*intended, &v, 4);
    }
}

}  // namespace quorvan_sim
