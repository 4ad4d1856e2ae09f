#pragma once

// A Client over the network transport, with a sink that keeps what it delivers and bounded
// waits on its status and on the frames that arrived. Gates let a test hold the session
// thread at a chosen point, so that what it does in one pass does not depend on timing.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/session.h"

namespace client_test {

// Every wait of these tests ends after this long, so that a failure never hangs.
constexpr std::chrono::milliseconds kWait{20000};

// A point where the session thread parks while the gate is closed.
class Gate {
public:
    void close();
    void open();
    // True once the session thread is parked here.
    bool waitParked(std::chrono::milliseconds timeout = kWait);
    // Called by the session thread; returns at once while open. A forgotten gate lets go
    // after a while, so that a failing test still ends.
    void pass();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    int parked_ = 0;
};

// The network transport, with the session's receives and its "Init" calls behind gates.
class GatedTransport : public quorvan_net::SessionTransport {
public:
    quorvan_net::ServerDescription fetchDescription(const quorvan_net::ServerLink& link, const std::string& pin,
                                                    int timeoutMs, quorvan_net::StopFlag stop) override;
    std::unique_ptr<quorvan_net::MessageChannel> connect(const quorvan_net::Url& endpoint, const std::string& pin,
                                                         int timeoutMs, quorvan_net::StopFlag stop) override;

    Gate receives;
    Gate initCalls;

private:
    std::shared_ptr<quorvan_net::SessionTransport> inner_ = quorvan_net::networkTransport();
};

quorvan_net::ServerLink loopbackLink(int port, const std::string& token = "", bool secure = false);

class ClientHarness {
public:
    using Status = quorvan_net::Client::Status;
    using State = quorvan_net::ClientState;

    explicit ClientHarness(std::shared_ptr<quorvan_net::SessionTransport> transport = quorvan_net::networkTransport());

    void start(const quorvan_net::ServerLink& link, const quorvan_net::StreamRequest& request,
               const std::string& pin = "");
    void start(int port, const quorvan_net::StreamRequest& request, const std::string& token = "");

    Status status() const { return client.status(); }
    void setFrequency(double hz) { client.setFrequency(hz); }
    void setGains(const quorvan_net::Gains& gains) { client.setGains(gains); }
    void setMargin(int margin) { client.setMargin(margin); }
    bool waitForStatus(const std::function<bool(const Status&)>& condition, std::chrono::milliseconds timeout = kWait);
    bool waitForState(State state, std::chrono::milliseconds timeout = kWait);
    // Waits until this many frames were delivered in all (counted whether recorded or not).
    bool waitForFrames(uint64_t frames, std::chrono::milliseconds timeout = kWait);
    // Waits until this many frames were recorded since the recording began.
    bool waitForRecorded(size_t frames, std::chrono::milliseconds timeout = kWait);
    bool waitForFormats(size_t formats, std::chrono::milliseconds timeout = kWait);

    uint64_t frames() const;
    size_t formats() const;
    double lastDecimation() const;
    int largestCall() const;
    // Interleaved I/Q recorded since the recording began (at most kRecordLimit floats).
    std::vector<float> recorded() const;
    // Drops what was recorded and records again from the next sink call on.
    void restartRecording();
    // While set, the sink takes its time: the stream thread falls behind the network.
    void setSlow(bool slow);

    static constexpr size_t kRecordLimit = size_t(8) << 20;

    // Declared after the sink's state so that it stops before that state goes away.
private:
    void onSamples(const float* samples, int frames);
    void onItem(const quorvan_net::StreamItem& item);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> recorded_;
    uint64_t frames_ = 0;
    int largestCall_ = 0;
    size_t formats_ = 0;
    double lastDecimation_ = 0;
    bool slow_ = false;

public:
    quorvan_net::Client client;
};

// Runs stop and tells how long it took.
std::chrono::milliseconds timedStop(quorvan_net::Client& client);

// Number of decoded values that differ from the simulator's int16 dump (value * 32768).
size_t fullBandMismatches(const std::vector<float>& decoded, const std::vector<int16_t>& intended);
// The same for a lossless channel's int32 dump at the channel's scale.
size_t channelMismatches(const std::vector<float>& decoded, const std::vector<int32_t>& intended, double decimation);

}  // namespace client_test
