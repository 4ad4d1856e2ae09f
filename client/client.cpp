/*
 * Runs a stream through two threads that start() creates and stop() joins: a session thread that
 * talks to the server through the transport and pushes stream items into the queue, and a stream
 * thread that takes them out and decodes them through a pipeline into the sink. The session thread
 * reaches the client only through the SessionHost overrides, which share the stop and fresh flags,
 * the status board, the request block and the queue. Every start calls stop first, so a client can
 * be restarted, and the destructor stops too.
 */
#include "client/client.h"

#include <exception>

namespace quorvan_net {

// The queue reports packets it drops, and each report is added to the status.
Client::Client(SampleSink sink, std::shared_ptr<SessionTransport> transport)
    : sink_(std::move(sink)),
      transport_(std::move(transport)),
      queue_(freshFlag_, [this](uint64_t dropped) {
          status_.update([dropped](ClientStatus& st) { st.droppedPackets += dropped; });
      }) {}

Client::~Client() { stop(); }

void Client::start(const ServerLink& link, const std::string& pinnedFingerprint, const StreamRequest& request,
                   std::unique_ptr<ProbeHandover> handover) {
    stop();
    stopFlag_.store(0);
    freshFlag_.store(0);
    status_.reset(initialStatus(request));
    requests_.reset();
    // Made before the stream thread starts, as that thread uses it at once; it takes the taps set
    // so far.
    pipeline_ = std::make_unique<StreamPipeline>(sink_, freshFlag_, stopFlag_, timelineReports());
    streamThread_ = std::thread([this] { runStreamThreadBody(); });
    sessionThread_ = std::thread([this, link, pinnedFingerprint, request, handed = std::move(handover)]() mutable {
        runSession(*this, *transport_, link, pinnedFingerprint, request, std::move(handed));
    });
}

void Client::stop() {
    // Flag, release, join, clear.
    stopFlag_.store(1);
    // The flag is set before the queue is woken, so threads blocked on it see the stop; the
    // session thread is joined before the stream thread, and the queue and pipeline are cleared
    // only once neither runs.
    queue_.wakeAll();
    if (sessionThread_.joinable()) sessionThread_.join();
    if (streamThread_.joinable()) streamThread_.join();
    queue_.clear();
    pipeline_.reset();
    // A failure's state and reason outlast the stop; any other state becomes idle.
    if (status_.snapshot().state != ClientState::kFailed) status_.setState(ClientState::kIdle, "");
    status_.update([](ClientStatus& st) { st.throughput = 0; });
}

Client::Status Client::status() const { return status_.snapshot(); }

void Client::setFrequency(double hz) { requests_.setFrequency(hz); }
void Client::setGains(const Gains& gains) { requests_.setGains(gains); }
uint64_t Client::droppedPackets() const {
    return status_.read([](const ClientStatus& st) { return st.droppedPackets; });
}

void Client::setMargin(int margin) { requests_.setMargin(margin); }
void Client::takeControl() { requests_.takeControl(); }
void Client::setItemTap(ItemTap tap) { tap_ = std::move(tap); }
void Client::setGapTap(GapTap tap) { gapTap_ = std::move(tap); }
void Client::setTimeTap(TimeTap tap) { timeTap_ = std::move(tap); }

// The stream thread publishes its totals now and then, not per packet: the status lock stays cheap.
TimelineReports Client::timelineReports() {
    // Copies the taps as they are at start, so a tap set later takes effect only from the next
    // start.
    TimelineReports reports;
    reports.gap = gapTap_;
    reports.time = timeTap_;
    reports.totals = [this](const TimelineTotals& t) {
        status_.update([&t](ClientStatus& st) {
            st.gaps = t.gaps;
            st.lostFrames = t.lostFrames;
            st.lostSeconds = t.lostSeconds;
            st.lagSeconds = t.lagSeconds;
        });
    };
    return reports;
}

bool Client::stopRequested() const { return stopFlag_.load() != 0; }

// Reads and clears in one step, so each request is seen once.
bool Client::takeFreshRequest() { return freshFlag_.exchange(0) != 0; }

void Client::runStreamThreadBody() {
    try {
        runStreamThread(queue_, *pipeline_, stopFlag_, tap_);
    } catch (const std::exception& e) {
        // Out of memory or a failing sink: the stream ends, the reason stays visible.
        status_.setState(ClientState::kFailed, std::string("decoding stopped: ") + e.what());
    }
}

}  // namespace quorvan_net
