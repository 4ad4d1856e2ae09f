// Measures what one simulator sustains: 10 MS/s full band to one client and 2 MS/s to two
// more, each on its own receiver, for a few seconds (sim_throughput [seconds] [tls]). Prints the delivered rates, the
// simulator's CPU time and whether it reported falling behind. Not a test: a figure.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stream/stream_packet.h"
#include "support/sim_client.h"
#include "support/sim_process.h"

using namespace sim_test;

namespace {

// Reads the process's CPU time from /proc/PID/stat: the text is cut after the last ')' because the
// command name in parentheses may hold spaces, and the +2 skips ") " so the first word read is
// field 3. Fields 14 and 15 are user and system time in clock ticks, summed and divided by ticks
// per second.
double cpuSeconds(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Results for one client; only its own thread writes it, and main reads it only after every thread
// has been joined.
struct Stream {
    std::string serial;
    double rate;
    uint64_t frames = 0;
    uint64_t bytes = 0;
    double seconds = 0;
    std::string error;
};

}  // namespace

int main(int argc, char** argv) {
    // With no arguments the run lasts 10 seconds without TLS; any second argument other than "tls"
    // leaves TLS off.
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const bool tls = argc > 2 && std::string(argv[2]) == "tls";
    SimProcess sim;
    std::vector<Stream> streams(3);
    streams[0].serial = "SIM1A0001";
    streams[0].rate = 10e6;
    streams[1].serial = "SIMDUO001";
    streams[1].rate = 2e6;
    streams[2].serial = "SIMRTL001";
    streams[2].rate = 2e6;
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    // One second more than asked, because each client skips its first second before counting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 1);
    for (auto& s : streams) {
        // Each thread binds its own Stream by reference, so the three threads never write the same
        // object.
        threads.emplace_back([&, &s = s] {
            try {
                SimClient c(sim.port(), tls, tls ? sim.fingerprint() : "");
                c.greet();
                c.start(s.serial, s.rate, 100e6);
                // A client counts as started only after a first packet has come, so the 3-way
                // barrier below waits for real data on every stream.
                c.pumpPackets(1);
                ++started;
                quorvan_net::StreamState state;
                quorvan_net::PacketHeader header;
                std::string reason;
                // Count from the first second on, after every stream has started.
                while (started < 3) c.pump(5);
                const auto begin = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                bool counting = false;
                std::chrono::steady_clock::time_point countFrom;
                while (std::chrono::steady_clock::now() < deadline) {
                    c.pump(20);
                    for (auto& item : c.items) {
                        // A new format resets the parse state, so the packets after it are read
                        // against that format.
                        if (item.kind == quorvan_net::StreamItem::Kind::kFullBandFormat) quorvan_net::resetStreamState(state);
                        if (item.kind != quorvan_net::StreamItem::Kind::kFullBandPacket) continue;
                        if (!quorvan_net::parsePacketHeader(state, item.bytes.data(), item.bytes.size(), header, reason))
                            continue;
                        if (counting) {
                            s.frames += uint64_t(header.sampleCount / 2);
                            s.bytes += item.bytes.size();
                        }
                    }
                    c.items.clear();
                    // Counting starts at the first pump return after begin, and countFrom is taken
                    // at that moment, so seconds covers only the counted span.
                    if (!counting && std::chrono::steady_clock::now() >= begin) {
                        counting = true;
                        countFrom = std::chrono::steady_clock::now();
                    }
                }
                s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - countFrom).count();
            } catch (const std::exception& e) {
                s.error = e.what();
            }
        });
    }
    while (started < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Matches the clients' one-second skip, so the CPU figure covers roughly the same span as the
    // rates.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu0 = cpuSeconds(sim.pid());
    const auto t0 = std::chrono::steady_clock::now();
    for (auto& t : threads) t.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // CPU seconds over wall seconds give a share of one core: for example, 1.5 s in 10 s prints
    // 15%.
    const double cpu = cpuSeconds(sim.pid()) - cpu0;
    int lagLines = 0;
    for (const auto& line : sim.lines())
        if (line.rfind("lag ", 0) == 0 || line.rfind("overflow ", 0) == 0) {
            ++lagLines;
            std::printf("simulator: %s\n", line.c_str());
        }
    for (const auto& s : streams) {
        if (!s.error.empty()) {
            std::printf("%s: failed: %s\n", s.serial.c_str(), s.error.c_str());
            continue;
        }
        // The delivered rate is frames over counted seconds: 20,000,000 frames in 10 s prints
        // 2.000 MS/s.
        std::printf("%s: asked %.1f MS/s, delivered %.3f MS/s over %.1f s, %.1f MB/s on the wire\n", s.serial.c_str(),
                    s.rate / 1e6, double(s.frames) / s.seconds / 1e6, s.seconds, double(s.bytes) / s.seconds / 1e6);
    }
    std::printf("simulator CPU: %.2f s in %.2f s (%.0f%% of one core)\n", cpu, wall, 100 * cpu / wall);
    std::printf("simulator reported %d lag/overflow lines\n", lagLines);
    // Only lag or overflow lines make the exit status nonzero; a failed stream is printed but does
    // not change it.
    return lagLines == 0 ? 0 : 1;
}
