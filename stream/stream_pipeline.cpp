/*
 * Turns queued stream items into float samples. A format item resets the matching StreamState and
 * reopens that kind; a packet of an open kind is decoded, checked to be two-channel and within
 * kMaxPacketValues, scaled to floats and passed to the sink in pieces. Full-band and channel
 * packets keep separate states and output buffers but share floats_. A failure closes its kind
 * until the next format and raises the fresh flag, and packetsLost closes both kinds.
 */
#include "stream_pipeline.h"

#include <algorithm>
#include <cmath>

#include "channel_packet.h"

namespace quorvan_net {

StreamPipeline::StreamPipeline(SampleSink sink, std::atomic<uint8_t>& freshFlag, const std::atomic<uint8_t>& stopFlag,
                               TimelineReports reports)
    : sink_(std::move(sink)), freshFlag_(freshFlag), stopFlag_(stopFlag), timeline_(std::move(reports)) {
    resetStreamState(fullBand_);
    resetStreamState(channel_);
}

StreamPipeline::Result StreamPipeline::handle(const StreamItem& item) {
    switch (item.kind) {
    case StreamItem::Kind::kFullBandFormat:
        resetStreamState(fullBand_);
        fullBandAccepting_ = true;
        timeline_.format(TimelineWatch::Kind::kFullBand, item.rate);
        return {Outcome::kFormat, 0, {}};
    case StreamItem::Kind::kChannelFormat:
        resetStreamState(channel_);
        // Channel values are scaled by 1/(sqrt(decimation)·32768); for a decimation of 4 that is
        // 1/65536, half the full-band scale.
        channelScale_ = static_cast<float>(1.0 / (std::sqrt(item.decimation) * 32768.0));
        channelAccepting_ = true;
        timeline_.format(TimelineWatch::Kind::kChannel, item.rate);
        return {Outcome::kFormat, 0, {}};
    case StreamItem::Kind::kFullBandPacket:
        // A packet of a closed kind gets the default Result, kIgnored, and is not decoded.
        if (!fullBandAccepting_) return {};
        return handleFullBandPacket(item.bytes);
    case StreamItem::Kind::kChannelPacket:
        if (!channelAccepting_) return {};
        return handleChannelPacket(item.bytes);
    default:
        return {};
    }
}

void StreamPipeline::packetsLost() {
    fullBandAccepting_ = false;
    channelAccepting_ = false;
}

StreamPipeline::Result StreamPipeline::handleFullBandPacket(const std::vector<uint8_t>& bytes) {
    PacketHeader header;
    std::string reason;
    if (!decodePacket(fullBand_, bytes.data(), bytes.size(), kMaxPacketValues, fullBandOutput_, header, reason))
        return fail(fullBandAccepting_, std::move(reason));
    // A header the decoder accepted can still name another channel count; that failure carries no
    // reason of its own.
    if (header.channelCount != 2 || fullBandOutput_.size() > static_cast<size_t>(kMaxPacketValues))
        return fail(fullBandAccepting_, {});

    const size_t n = fullBandOutput_.size();
    floats_.resize(n);
    const int16_t* in = fullBandOutput_.data();
    float* out = floats_.data();
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]) * (1.0f / 32768.0f);
    // n counts floats, two per complex frame.
    timeline_.packet(TimelineWatch::Kind::kFullBand, header.timestamp, header.sampleRate, n / 2);
    return {Outcome::kDelivered, deliverSamples(n / 2), {}};
}

StreamPipeline::Result StreamPipeline::handleChannelPacket(const std::vector<uint8_t>& bytes) {
    PacketHeader header;
    std::string reason;
    if (!parseChannelPacket(channel_, bytes.data(), bytes.size(), kMaxPacketValues, channelOutput_, reason, &header))
        return fail(channelAccepting_, std::move(reason));
    if (header.channelCount != 2 || channelOutput_.size() > static_cast<size_t>(kMaxPacketValues))
        return fail(channelAccepting_, {});

    const size_t n = channelOutput_.size();
    floats_.resize(n);
    const int32_t* in = channelOutput_.data();
    float* out = floats_.data();
    const float scale = channelScale_;
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]) * scale;
    timeline_.packet(TimelineWatch::Kind::kChannel, header.timestamp, header.sampleRate, n / 2);
    return {Outcome::kDelivered, deliverSamples(n / 2), {}};
}

StreamPipeline::Result StreamPipeline::fail(bool& accepting, std::string reason) {
    // An empty reason leaves the previous latestReason_ in place.
    if (!reason.empty()) latestReason_ = reason;
    accepting = false;
    freshFlag_.store(1);  // sequentially consistent: a full barrier
    return {Outcome::kFailed, 0, std::move(reason)};
}

size_t StreamPipeline::deliverSamples(size_t frames) {
    size_t done = 0;
    // The stop flag is checked before each piece, so a stop leaves frames undelivered and the
    // return value counts only those handed over; 20000 frames go as 8192, 8192 and 3616.
    while (done < frames && stopFlag_.load() == 0) {
        const size_t piece = std::min(frames - done, static_cast<size_t>(kMaxSinkFrames));
        // Each frame is two floats, hence the offset of 2 * done.
        sink_(floats_.data() + 2 * done, static_cast<int>(piece));
        done += piece;
    }
    return done;
}

}  // namespace quorvan_net
