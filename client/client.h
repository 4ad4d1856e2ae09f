#pragma once

// The one object through which a stream is taken from a server: a session thread that
// talks to the server and a stream thread that decodes, joined by a bounded queue.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/url.h"
#include "protocol/client_types.h"
#include "client/request_block.h"
#include "client/session.h"
#include "client/status_board.h"
#include "stream/stream_pipeline.h"
#include "stream/stream_queue.h"
#include "stream/stream_thread.h"

namespace quorvan_net {

class Client : private SessionHost {
public:
    using Status = ClientStatus;

    explicit Client(SampleSink sink, std::shared_ptr<SessionTransport> transport = networkTransport());
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // A probe's handover (opt-in) spares the first connection what the probe already did.
    void start(const ServerLink& link, const std::string& pinnedFingerprint, const StreamRequest& request,
               std::unique_ptr<ProbeHandover> handover = nullptr);
    void stop();
    Status status() const;
    // Packets dropped by the queue so far: cheap enough to ask on every read.
    uint64_t droppedPackets() const;

    void setFrequency(double hz);
    void setGains(const Gains& gains);
    void setMargin(int margin);
    void takeControl();

    // Sees every stream item on the stream thread before it is decoded; set before start.
    void setItemTap(ItemTap tap);
    // Hears of every gap in the server's timeline on the stream thread, before the samples
    // that follow it reach the sink; set before start.
    using GapTap = std::function<void(const StreamGap&)>;
    void setGapTap(GapTap tap);
    // Hears every packet's server time of its first frame (ns) and the rate of its frames on
    // the stream thread, before they reach the sink (after a gap's report); set before start.
    using TimeTap = std::function<void(int64_t timestampNs, double rate)>;
    void setTimeTap(TimeTap tap);

private:
    bool stopRequested() const override;
    StopFlag stopFlag() const override { return &stopFlag_; }
    StatusBoard& statusBoard() override { return status_; }
    PendingRequests takeRequests(bool tuneDue) override { return requests_.take(tuneDue); }
    void pushStreamItem(StreamItem item) override { queue_.push(std::move(item)); }
    void clearStreamQueue() override { queue_.clear(); }
    std::vector<uint8_t> spareBuffer() override { return queue_.spareBuffer(); }
    void flushStreamQueue() override { queue_.flush(); }
    bool takeFreshRequest() override;
    void runStreamThreadBody();
    TimelineReports timelineReports();

    SampleSink sink_;
    std::shared_ptr<SessionTransport> transport_;
    ItemTap tap_;
    GapTap gapTap_;
    TimeTap timeTap_;
    std::atomic<uint8_t> stopFlag_{0};
    std::atomic<uint8_t> freshFlag_{0};
    StatusBoard status_;
    RequestBlock requests_;
    StreamQueue queue_;
    std::unique_ptr<StreamPipeline> pipeline_;  // made afresh by every start
    std::thread sessionThread_;
    std::thread streamThread_;
};

}  // namespace quorvan_net
