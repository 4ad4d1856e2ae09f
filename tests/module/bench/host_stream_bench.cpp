// The plug-in's CPU cost inside the real SDR++ core (headless, as the module tests run it)
// against the command-line tool's for the same stream from the bundled simulator over TLS.
// Prints figures; not a test. Exits 1 when a case gave no figures.
// Usage: host_stream_bench [--seconds S] [--runs N] [--cases all|lossless] (default 8, 3, all)

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <core.h>
#include <dlfcn.h>
#include <gui/smgui.h>
#include <json.hpp>
#include <signal_path/signal_path.h>

#include "common/child_process.h"
#include "common/temp_dir.h"
#include "process_cpu.h"
#include "support/sim_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench_support::childCpuSeconds;
using bench_support::processCpuSeconds;

constexpr const char* kInstance = "Quorvan Net";
constexpr const char* kSerial = "SIM1A0001";
constexpr double kCentre = 100e6;
constexpr const char* kCentreText = "100M";  // kCentre as the tool reads it
constexpr int kFftSize = 8192;
constexpr double kIdleRate = 1e6;
constexpr auto kFirstSamplesLimit = std::chrono::seconds(20);
constexpr auto kSettle = std::chrono::seconds(1);
constexpr auto kToolStopGrace = std::chrono::milliseconds(5000);

float fftBuffer[kFftSize];
float* acquireFft(void*) { return fftBuffer; }
void releaseFft(void*) {}

struct Case {
    const char* label;
    double rate;        // full band; 0 with a narrow channel (both pick the band for it)
    double narrowRate;  // 0: the full band
    int margin;
    bool dcRemove;      // the plug-in's DC removal (the tool has none)
    const char* toolRate;  // the tool's --rate, or its --narrow with a narrow channel
};

// The first is the figure the goal is about; the others show where the cost moves.
const Case kCases[] = {
    {"10 MS/s lossless", 10e6, 0, 0, true, "10M"},
    {"10 MS/s lossless, DC removal off", 10e6, 0, 0, false, "10M"},
    {"10 MS/s margin 10", 10e6, 0, 10, true, "10M"},
    {"250 kS/s narrow channel, lossless", 0, 250e3, 0, true, "250k"},
};

struct Options {
    int seconds = 8;
    int runs = 3;
    bool allCases = true;
};

// One measured stretch of streaming.
struct Figures {
    double cpuSeconds = 0;
    double hostSeconds = 0;    // of it, the host's threads (its front end) and the reader
    double pluginSeconds = 0;  // the threads the plug-in started
    double wallSeconds = 0;
    double frames = 0;
    bool ok = false;
    double share() const { return wallSeconds > 0 ? cpuSeconds / wallSeconds : 0; }
    double rate() const { return wallSeconds > 0 ? frames / wallSeconds : 0; }
    // CPU a delivered frame: fair when a busy simulator delivers less to one than the other.
    double nsPerFrame(double seconds) const { return frames > 0 ? 1e9 * seconds / frames : 0; }
};

using ThreadTimes = std::map<int, double>;

// User plus system seconds from a /proc stat file (/proc/PID/stat counts every thread).
double statCpuSeconds(const std::filesystem::path& path) {
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string f;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15) ticks += std::stol(f);
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// CPU seconds of each thread of this process now.
ThreadTimes threadTimes() {
    ThreadTimes times;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        times[std::atoi(entry.path().filename().c_str())] = statCpuSeconds(entry.path() / "stat");
    return times;
}

// Splits the CPU between two snapshots: threads in `before` are the host's, new ones the plug-in's.
void splitByThread(const ThreadTimes& before, const ThreadTimes& a, const ThreadTimes& b, Figures& f) {
    for (const auto& [tid, seconds] : b) {
        const auto start = a.find(tid);
        const double used = seconds - (start != a.end() ? start->second : 0);
        (before.count(tid) != 0 ? f.hostSeconds : f.pluginSeconds) += used;
    }
}

// Takes each buffer the host's front end hands on and flushes it, as SDR++'s own readers do.
class HostReader {
public:
    HostReader() {
        sigpath::iqFrontEnd.bindIQStream(&stream_);
        thread_ = std::thread([this] { run(); });
    }
    ~HostReader() {
        stream_.stopReader();
        thread_.join();
        sigpath::iqFrontEnd.unbindIQStream(&stream_);
    }
    HostReader(const HostReader&) = delete;
    HostReader& operator=(const HostReader&) = delete;

    uint64_t frames() const { return frames_.load(); }

    bool waitForFirst() {
        std::unique_lock<std::mutex> lock(mutex_);
        return first_.wait_for(lock, kFirstSamplesLimit, [this] { return frames_.load() > 0; });
    }

private:
    void run() {
        for (;;) {
            const int n = stream_.read();
            if (n < 0) return;
            stream_.flush();
            if (frames_.fetch_add(uint64_t(n)) == 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                first_.notify_all();
            }
        }
    }

    dsp::stream<dsp::complex_t> stream_;
    std::atomic<uint64_t> frames_{0};
    std::mutex mutex_;
    std::condition_variable first_;
    std::thread thread_;
};

// The real core, headless: a private root, the IQ front end running, SmGui in server mode.
class Host {
public:
    Host() : root_("quorvan-host-bench") {
        core::args.defineAll();
        std::string arg0 = "host_stream_bench", arg1 = "--root", arg2 = root_.path();
        char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
        if (core::args.parse(3, argv) != 0) throw std::runtime_error("the host refused its arguments");
        sigpath::iqFrontEnd.init(&idle_, kIdleRate, false, 1, false, kFftSize, 20, IQFrontEnd::FFTWindow::NUTTALL,
                                 acquireFft, releaseFft, nullptr);
        sigpath::iqFrontEnd.start();
        SmGui::init(true);
    }
    // The front end's threads must end before the core's globals go.
    ~Host() { sigpath::iqFrontEnd.stop(); }

    void writeSettings(const nlohmann::json& settings) {
        std::ofstream(root_.path() + "/quorvan_net_source_config.json") << settings.dump(2);
    }

    bool load() {
        module_ = core::moduleManager.loadModule(QUORVAN_PLUGIN_PATH);
        if (module_.handle == nullptr) return false;
        return core::moduleManager.createInstance(kInstance, module_.info->name) == 0;
    }

    void unload() {
        if (module_.handle == nullptr) return;
        core::moduleManager.deleteInstance(kInstance);
        module_.end();
        core::moduleManager.modules.erase(module_.info->name);
        dlclose(module_.handle);
        module_ = {};
    }

private:
    test_common::TempDir root_;
    dsp::stream<dsp::complex_t> idle_;
    ModuleManager::Module_t module_{};
};

std::string linkOf(const sim_test::SimProcess& sim) { return "https://127.0.0.1:" + std::to_string(sim.port()); }

nlohmann::json pluginSettings(const sim_test::SimProcess& sim, const Case& c) {
    nlohmann::json server = {{"serial", kSerial}, {"pin", sim.fingerprint()}, {"margin", c.margin},
                             {"narrowRate", c.narrowRate}, {"grdb", 40}, {"agc", false}};
    if (c.rate > 0) server["rate"] = c.rate;
    return {{"server", linkOf(sim)}, {"dcRemove", c.dcRemove}, {"servers", {{linkOf(sim), server}}}};
}

// Streams through the host for `seconds` after the stream has settled.
Figures measurePlugin(int seconds) {
    Figures f;
    HostReader reader;
    const ThreadTimes before = threadTimes();
    sigpath::sourceManager.start();
    if (reader.waitForFirst()) {
        std::this_thread::sleep_for(kSettle);
        const ThreadTimes threads0 = threadTimes();
        const double cpu0 = processCpuSeconds();
        const uint64_t frames0 = reader.frames();
        const auto begin = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        f.cpuSeconds = processCpuSeconds() - cpu0;
        splitByThread(before, threads0, threadTimes(), f);
        f.frames = double(reader.frames() - frames0);
        f.wallSeconds = std::chrono::duration<double>(Clock::now() - begin).count();
        f.ok = true;
    }
    sigpath::sourceManager.stop();
    return f;
}

std::vector<std::string> toolArguments(const sim_test::SimProcess& sim, const Case& c) {
    std::vector<std::string> argv = {QUORVAN_TOOL_PATH, "stream", linkOf(sim), "--serial", kSerial,
                                     "--pin", sim.fingerprint(), "--margin", std::to_string(c.margin),
                                     "--grdb", "40", "--agc", "off", "--freq", kCentreText,
                                     "--status-json", "-o", "/dev/null"};
    argv.insert(argv.end(), {c.narrowRate > 0 ? "--narrow" : "--rate", c.toolRate});
    return argv;
}

// The tool's next status report from `since` on, with its CPU time when it came; null when
// none came in time or the tool was not streaming.
struct ToolMark {
    nlohmann::json status;
    double cpu = 0;
};

ToolMark nextStreamingReport(test_common::ChildProcess& tool, size_t since) {
    const std::string line = tool.error().waitForLine(test_common::contains("\"state_name\":\"streaming\""), since,
                                                      test_common::deadlineIn(kFirstSamplesLimit));
    ToolMark mark{nlohmann::json::parse(line, nullptr, false), childCpuSeconds(tool.pid())};
    if (mark.status.is_discarded() || line.empty()) mark.status = nullptr;
    return mark;
}

// The tool's CPU between two of its status reports `seconds` apart, after the first report.
Figures measureTool(const sim_test::SimProcess& sim, const Case& c, int seconds) {
    test_common::ChildOptions options;
    options.argv = toolArguments(sim, c);
    options.output = test_common::Stream::kNull;
    test_common::ChildProcess tool(options);
    Figures f;
    if (!nextStreamingReport(tool, 0).status.is_null()) {
        std::this_thread::sleep_for(kSettle);
        const ToolMark a = nextStreamingReport(tool, tool.error().lineCount());
        std::this_thread::sleep_for(std::chrono::seconds(seconds) - std::chrono::milliseconds(500));
        const ToolMark b = nextStreamingReport(tool, tool.error().lineCount());
        if (!a.status.is_null() && !b.status.is_null()) {
            f.cpuSeconds = b.cpu - a.cpu;
            f.wallSeconds = b.status["seconds"].get<double>() - a.status["seconds"].get<double>();
            f.frames = b.status["frames"].get<double>() - a.status["frames"].get<double>();
            f.ok = f.wallSeconds > 0;
        }
    }
    tool.stop(kToolStopGrace);
    if (!f.ok) std::printf("  the tool did not stream: %s\n", tool.error().text().c_str());
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void printRun(const char* who, int run, const Figures& f) {
    std::printf("  %-7s run %d: CPU %6.2f s in %5.2f s = %5.1f %% of a core, %7.3f MS/s delivered", who, run,
                f.cpuSeconds, f.wallSeconds, 100 * f.share(), f.rate() / 1e6);
    if (f.pluginSeconds > 0)
        std::printf(" (plug-in's threads %.1f %%, host's and reader %.1f %%)", 100 * f.pluginSeconds / f.wallSeconds,
                    100 * f.hostSeconds / f.wallSeconds);
    std::printf("\n");
}

// False when no run gave figures for both.
bool runCase(Host& host, sim_test::SimProcess& sim, const Case& c, const Options& o) {
    std::printf("== %s, TLS, %d s a run\n", c.label, o.seconds);
    host.writeSettings(pluginSettings(sim, c));
    if (!host.load()) {
        const char* why = dlerror();
        std::printf("  the plug-in did not load: %s\n", why != nullptr ? why : "no instance");
        host.unload();
        return false;
    }
    sigpath::sourceManager.selectSource(kInstance);
    sigpath::sourceManager.tune(kCentre);
    std::vector<double> whole, threads;
    for (int run = 1; run <= o.runs; ++run) {
        const Figures p = measurePlugin(o.seconds);
        const Figures t = measureTool(sim, c, o.seconds);
        printRun("plug-in", run, p);
        printRun("tool", run, t);
        if (!p.ok || !t.ok || t.cpuSeconds <= 0) continue;
        const double tool = t.nsPerFrame(t.cpuSeconds);
        whole.push_back(100 * p.nsPerFrame(p.cpuSeconds) / tool);
        threads.push_back(100 * p.nsPerFrame(p.pluginSeconds) / tool);
        std::printf("  run %d: CPU a frame, plug-in/tool %.1f %% (whole process), %.1f %% (plug-in's threads)\n", run,
                    whole.back(), threads.back());
    }
    host.unload();
    if (whole.empty()) return false;
    std::printf("  median of %zu runs: CPU a frame, plug-in/tool %.1f %% (whole process), %.1f %% (plug-in's threads)\n",
                whole.size(), median(whole), median(threads));
    return true;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--seconds") o.seconds = std::max(1, std::atoi(value.c_str()));
        if (key == "--runs") o.runs = std::max(1, std::atoi(value.c_str()));
        if (key == "--cases") o.allCases = value != "lossless";
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    Host host;
    sim_test::SimProcess sim;
    const double simCpu0 = childCpuSeconds(sim.pid());
    bool allMeasured = true;
    for (const Case& c : kCases) {
        allMeasured = runCase(host, sim, c, options) && allMeasured;
        if (!options.allCases) break;
    }
    std::printf("simulator CPU over the whole benchmark: %.1f s\n", childCpuSeconds(sim.pid()) - simCpu0);
    return allMeasured ? 0 : 1;
}
