#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "stream_item.h"
#include "stream_packet.h"
#include "timeline_watch.h"

namespace quorvan_net {

// Largest number of 16-bit values one packet may carry to be delivered.
constexpr int32_t kMaxPacketValues = 131072;
// Largest number of complex samples handed to the sink in one call.
constexpr int kMaxSinkFrames = 8192;

// Receives interleaved float I/Q: `frames` complex samples (2 * frames floats).
using SampleSink = std::function<void(const float* samples, int frames)>;

// Decodes stream items one at a time, in order, and delivers float samples.
// The stream thread wraps this object and its queue; tools and tests drive it directly.
class StreamPipeline {
public:
    enum class Outcome { kFormat, kDelivered, kFailed, kIgnored };
    struct Result {
        Outcome outcome = Outcome::kIgnored;
        size_t frames = 0;    // delivered frames (kDelivered)
        std::string reason;   // failure reason; empty when the failure has no text of its own
    };

    // freshFlag is raised (set to 1) on every failure; stopFlag ends delivery early; reports
    // hear of gaps in the server's timeline and of the lag behind it.
    StreamPipeline(SampleSink sink, std::atomic<uint8_t>& freshFlag, const std::atomic<uint8_t>& stopFlag,
                   TimelineReports reports = {});

    Result handle(const StreamItem& item);
    // Packets of both kinds were lost before the next item: decoding on from the state the
    // earlier ones left would deliver garbage, so each kind waits for its next format.
    void packetsLost();

    bool fullBandAccepting() const { return fullBandAccepting_; }
    bool channelAccepting() const { return channelAccepting_; }
    float channelScale() const { return channelScale_; }
    const std::string& latestReason() const { return latestReason_; }
    const StreamState& fullBandState() const { return fullBand_; }
    const StreamState& channelState() const { return channel_; }
    const TimelineTotals& timelineTotals() const { return timeline_.totals(); }

private:
    Result handleFullBandPacket(const std::vector<uint8_t>& bytes);
    Result handleChannelPacket(const std::vector<uint8_t>& bytes);
    Result fail(bool& accepting, std::string reason);
    size_t deliverSamples(size_t frames);

    SampleSink sink_;
    std::atomic<uint8_t>& freshFlag_;
    const std::atomic<uint8_t>& stopFlag_;

    StreamState fullBand_;
    std::vector<int16_t> fullBandOutput_;
    bool fullBandAccepting_ = false;

    StreamState channel_;
    std::vector<int32_t> channelOutput_;
    bool channelAccepting_ = false;
    float channelScale_ = 1.0f;

    std::vector<float> floats_;
    std::string latestReason_;
    TimelineWatch timeline_;
};

}  // namespace quorvan_net
