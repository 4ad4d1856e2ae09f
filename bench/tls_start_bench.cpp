// TLS handshakes and time for a stream start against a local simulator, as `quorvan-net
// stream` makes one (probe, then the client's session), with session resumption off and on,
// and what the simulator negotiates with our client. Prints figures; not a test.
// Usage: tls_start_bench [runs] (default 9).
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/server_probe.h"
#include "net/socket_connection.h"
#include "net/tls_session_cache.h"
#include "support/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bounds the probe, the test connection and the wait for first samples.
constexpr int kTimeoutMs = 10000;

// Set on the client's stream thread; flag and notification happen under the mutex, so a wait that
// begins late still sees the flag.
struct FirstSamples {
    std::mutex mutex;
    std::condition_variable seen;
    bool arrived = false;
    void operator()(const float*, int) {
        std::lock_guard<std::mutex> lock(mutex);
        arrived = true;
        seen.notify_all();
    }
};

quorvan_net::ServerLink linkTo(const sim_test::SimProcess& sim) {
    return quorvan_net::ServerLink{true, "127.0.0.1", sim.port(), "", ""};
}

quorvan_net::StreamRequest request() {
    quorvan_net::StreamRequest r;
    r.serial = "SIM1A0001";
    r.hwVer = 255;
    r.rate = 2e6;
    r.frequency = 100e6;
    return r;
}

// One start as the tool makes it, from a fresh process's cache; ms to the first samples, or -1.
double startOnce(sim_test::SimProcess& sim, bool resumption) {
    // Turning resumption off empties the process's cache, and the second call then sets the mode,
    // so each start begins as a fresh process would.
    quorvan_net::setTlsResumption(false);  // empties the cache
    quorvan_net::setTlsResumption(resumption);
    FirstSamples first;
    quorvan_net::Client client([&](const float* iq, int n) { first(iq, n); });
    // Timed from before the probe, so the figure covers both connections.
    const auto begin = Clock::now();
    (void)quorvan_net::probeServer(linkTo(sim), sim.fingerprint(), kTimeoutMs);
    client.start(linkTo(sim), sim.fingerprint(), request());
    std::unique_lock<std::mutex> lock(first.mutex);
    const bool arrived = first.seen.wait_for(lock, std::chrono::milliseconds(kTimeoutMs), [&] { return first.arrived; });
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
    // Unlocked before stop: stop joins the stream thread, which may be waiting for this mutex in
    // the sink.
    lock.unlock();
    client.stop();
    return arrived ? ms : -1;
}

void starts(sim_test::SimProcess& sim, bool resumption, int runs) {
    std::vector<double> times;
    // Handshake counts are process-wide totals, so each group reports the difference over its own
    // runs.
    const quorvan_net::TlsHandshakeCounts before = quorvan_net::tlsHandshakeCounts();
    for (int i = 0; i < runs; ++i) {
        const double ms = startOnce(sim, resumption);
        // One start with no samples ends the group with that message alone.
        if (ms < 0) {
            std::printf("no samples within %d ms\n", kTimeoutMs);
            return;
        }
        times.push_back(ms);
    }
    const quorvan_net::TlsHandshakeCounts after = quorvan_net::tlsHandshakeCounts();
    std::sort(times.begin(), times.end());
    // The median is the middle of the sorted times, index 4 of 9 runs.
    std::printf("resumption %-3s: per start %.2f full + %.2f resumed handshakes; start to first samples "
                "median %.1f ms, max %.1f ms (%d runs)\n",
                resumption ? "on" : "off", double(after.full - before.full) / runs,
                double(after.resumed - before.resumed) / runs, times[times.size() / 2], times.back(), runs);
}

void negotiated(sim_test::SimProcess& sim) {
    quorvan_net::setTlsResumption(false);
    auto connection = quorvan_net::openConnection("127.0.0.1", sim.port(), true, sim.fingerprint(), kTimeoutMs);
    // A reference dynamic_cast throws std::bad_cast if the connection is not a SocketConnection.
    auto& tls = dynamic_cast<quorvan_net::SocketConnection&>(*connection);
    std::printf("mbedTLS %s with the simulator: %s, %s\n", MBEDTLS_VERSION_STRING, mbedtls_ssl_get_version(&tls.ssl),
                tls.ciphersuite());
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    sim_test::SimProcess sim;
    negotiated(sim);
    // Off and on alternate twice, so a drift in the machine's load shows up as a difference
    // between the repeats.
    starts(sim, false, runs);
    starts(sim, true, runs);
    starts(sim, false, runs);
    starts(sim, true, runs);
    return 0;
}
