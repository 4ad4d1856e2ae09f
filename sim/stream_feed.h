#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channel_cutter.h"
#include "stream/stream_encoder.h"

namespace quorvan_sim {

// One message for a user's WebSocket, in the order it must be sent.
struct OutMessage {
    bool binary = false;
    std::string text;
    std::vector<uint8_t> bytes;
};

// What a user currently asks of the stream; copied from the shared state for every block.
struct FeedRequest {
    int margin = 0;              // applied quality margin, dB; 0 lossless
    bool realMode = false;       // lossless as one real-valued sequence (profile 1)
    bool channel = false;        // narrow channel instead of the full band
    double channelRf = 0;
    double channelRate = 0;
    uint64_t formatEpoch = 0;    // a change restarts the stream: announcement, fresh predictors
    uint64_t channelEpoch = 0;   // the same for the channel
};

// One block of the receiver's band.
struct BandBlock {
    const int16_t* iq = nullptr;
    size_t frames = 0;
    double rfHz = 0;
    double rate = 0;
    int64_t timestampNs = 0;
    double noiseRms = 0;  // of one component, 16-bit units, at the current gain
};

// Per-packet overrides for fault injection and tests.
struct PacketTweaks {
    bool escape = false;
};

// The lossy shift that keeps quantisation noise `margin` dB under a noise floor of the
// given RMS; 0 for lossless.
int shiftForMargin(double noiseRms, int margin);

// Turns a receiver's blocks into one user's messages: the format announcements and the
// encoded packets with their routing prefixes. Owned by the receiver's thread.
class StreamFeed {
public:
    // values: what the client must reconstruct, for the dump used by tests (may be null).
    void produce(const BandBlock& block, const FeedRequest& request, const PacketTweaks& tweaks,
                 std::vector<OutMessage>& out, std::vector<uint8_t>* intendedValues);

    // Forces a new announcement and fresh predictors before the next packet.
    void restart() { started_ = false; }

private:
    void produceFullBand(const BandBlock& block, const FeedRequest& request, const PacketTweaks& tweaks,
                         std::vector<OutMessage>& out, std::vector<uint8_t>* intended);
    void produceChannel(const BandBlock& block, const FeedRequest& request, const PacketTweaks& tweaks,
                        std::vector<OutMessage>& out, std::vector<uint8_t>* intended);
    void announceChannel(const BandBlock& block, double offset, bool moveOnly, std::vector<OutMessage>& out);

    bool started_ = false;
    bool channelMode_ = false;
    uint64_t epoch_ = 0;
    uint64_t channelEpoch_ = 0;
    double rate_ = 0;
    std::unique_ptr<quorvan_net::StreamEncoder> encoder_;
    std::unique_ptr<ChannelCutter> cutter_;
    double channelRate_ = 0;
    std::vector<int16_t> scratch16_;
    std::vector<int32_t> scratch32_;
    std::vector<uint8_t> packet_;
};

}  // namespace quorvan_sim
