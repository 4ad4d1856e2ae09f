// sdrpp-remote-check: the headless half of the demo. `root` writes a private SDR++ root
// with the plug-in and a saved server; `run` starts `sdrpp --server` on it and, as a remote
// SDR++ user, reads the menu, presses Play and reports what arrived.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "carrier_check.h"
#include "host_root.h"
#include "remote_user.h"
#include "sdrpp_server_client.h"
#include "sdrpp_server_process.h"

namespace {

using namespace sdrpp_remote;

// The frequency set before Play; it is also the centre from which the simulator's carriers in the
// band are chosen.
constexpr double kCentreHz = 100000000.0;
constexpr int kConnectMs = 60000;
constexpr int kMenuMs = 30000;
// What SDR++ and the plug-in need to settle after Play (DC removal, the first packets).
constexpr double kSettleSeconds = 0.25;

int usage() {
    std::fprintf(stderr,
                 "usage: sdrpp-remote-check root DIR --plugin SO --server LINK [--pin FP] [--serial S]\n"
                 "                          [--rate R] [--narrow R] [--resources DIR]\n"
                 "       sdrpp-remote-check run --sdrpp EXE --root DIR [--seconds S]\n");
    // Exit code 2 means the arguments were wrong.
    return 2;
}

// --name value pairs after the subcommand's first words.
bool readOptions(int argc, char** argv, int first, std::map<std::string, std::string>& out) {
    // Words are taken in pairs. A word without `--` or a name without a value fails; for `run
    // --sdrpp x --root d` from index 2, the map gets sdrpp=x and root=d. A repeated name keeps its
    // last value.
    for (int k = first; k < argc; k += 2) {
        const std::string name = argv[k];
        if (name.rfind("--", 0) != 0 || k + 1 >= argc) return false;
        out[name.substr(2)] = argv[k + 1];
    }
    return true;
}

std::string option(const std::map<std::string, std::string>& o, const std::string& name, const std::string& fallback = "") {
    const auto it = o.find(name);
    // The fallback is used only when the name is absent; a name given an empty value returns
    // empty.
    return it == o.end() ? fallback : it->second;
}

int writeRoot(const std::string& dir, const std::map<std::string, std::string>& o) {
    // A plugin and a server link are required; every other option has a default.
    if (option(o, "plugin").empty() || option(o, "server").empty()) return usage();
    HostRoot root;
    root.dir = dir;
    root.pluginPath = option(o, "plugin");
    root.resourcesDir = option(o, "resources");
    SavedServer server;
    server.link = option(o, "server");
    server.pin = option(o, "pin");
    server.serial = option(o, "serial", "SIM1A0001");
    // `atof` gives 0 for text it cannot parse.
    server.rate = std::atof(option(o, "rate", "2000000").c_str());
    server.narrowRate = std::atof(option(o, "narrow", "0").c_str());
    std::string error;
    if (!writeHostConfig(root, error) || !writeSavedServer(dir, server, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}

std::string rateText(double rate) {
    char text[32];
    // 4000000 gives "4 MS/s" and 250000 gives "250 kS/s".
    std::snprintf(text, sizeof text, rate >= 1e6 ? "%g MS/s" : "%g kS/s", rate >= 1e6 ? rate / 1e6 : rate / 1e3);
    return text;
}

std::string shown(const RemoteUser& user, const char* tag) {
    const Widget* w = user.widget(tag);
    if (!w) return "(none)";
    // A text input shows its text; any other widget shows the item at its chosen index.
    if (w->step == Step::InputText) return w->textValue();
    const std::vector<std::string> items = w->items();
    const int index = w->intValue();
    // A negative or out-of-range index shows as "(none chosen)".
    return index >= 0 && size_t(index) < items.size() ? items[size_t(index)] : "(none chosen)";
}

// The saved server is probed on the first frame; its receivers then appear.
bool readMenu(RemoteUser& user) {
    // Returns false when no receiver item matching "SIM" appears within the menu time-out; `run`
    // then prints the user's error.
    const bool ok = user.waitFor("the receivers", [&](const Menu&) { return user.itemWith(kReceiverTag, "SIM") >= 0; }, kMenuMs);
    if (!ok) return false;
    const Widget* source = user.menu().byTag(std::string(kServerSourceId).substr(2));
    std::printf("   SDR++'s source: %s\n", source && !source->items().empty() ? source->items()[size_t(source->intValue())].c_str() : "?");
    std::printf("   server:   %s\n", shown(user, kAddressTag).c_str());
    std::printf("   receiver: %s\n", shown(user, kReceiverTag).c_str());
    std::printf("   rate:     %s\n", shown(user, kRateTag).c_str());
    return true;
}

bool printCarriers(const std::vector<std::complex<float>>& iq, double rate) {
    bool all = true;
    std::printf("   the simulator's carriers in the band, against what arrived:\n");
    for (const MeasuredCarrier& m : measureCarriers(iq, rate, simCarriersInBand(kCentreHz, rate))) {
        std::printf("     %+9.1f kHz %6.1f dBFS%s   found %+10.3f kHz %6.1f dBFS   %s\n", m.expected.offsetHz / 1e3,
                    m.expected.dbfs, m.expected.fmDeviationHz > 0 ? " (FM)" : "     ", m.offsetHz / 1e3, m.dbfs,
                    m.matches ? "ok" : "MISSING");
        all = all && m.matches;
    }
    return all;
}

bool stream(SdrppServerClient& client, RemoteUser& user, double seconds) {
    std::string error;
    if (!client.setFrequency(kCentreHz, kMenuMs, error) || !client.start()) {
        std::fprintf(stderr, "   Play failed: %s\n", error.c_str());
        return false;
    }
    client.clearSamples(0);
    // The first 0.25 s of samples is awaited and then discarded; for example, at 2 MS/s that is
    // 500000 samples.
    if (!client.waitForSamples(size_t(kSettleSeconds * client.sampleRate()), kMenuMs)) return false;
    // The rate is read after settling, so it is the one SDR++ announced for the stream.
    const double rate = client.sampleRate();
    const size_t frames = size_t(seconds * rate);
    const auto begin = std::chrono::steady_clock::now();
    client.clearSamples(frames);
    // The time-out grows with the length of the stream; for example, 2 s allows 30000 + 8000 =
    // 38000 ms.
    const bool full = client.waitForSamples(frames, kMenuMs + int(seconds * 4000));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // The status line is read while the stream is still running, before `stop`.
    const Widget* status = user.refresh() ? user.menu().lineWith("Streaming") : nullptr;
    client.stop();
    std::printf("   status line: %s\n", status ? status->text().c_str() : "(no streaming line)");
    std::printf("   SDR++ announced %s; %zu samples arrived in %.2f s\n", rateText(client.sampleRate()).c_str(),
                client.samplesReceived(), took);
    // When too few samples arrived, the carriers are neither measured nor printed.
    return full && printCarriers(client.samples(), rate);
}

int run(const std::map<std::string, std::string>& o) {
    if (option(o, "sdrpp").empty() || option(o, "root").empty()) return usage();
    SdrppServerProcess server(option(o, "sdrpp"), option(o, "root"));
    SdrppServerClient client;
    RemoteUser user(client, "Quorvan Net");
    std::string error;
    std::printf("== sdrpp --server on 127.0.0.1:%d, a remote user reads the menu\n", server.port());
    if (!server.connect(client, kConnectMs, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    client.setSampleType(SampleType::Float32);
    bool ok = readMenu(user);
    if (ok) {
        std::printf("== Play for %s s\n", option(o, "seconds", "2").c_str());
        ok = stream(client, user, std::atof(option(o, "seconds", "2").c_str()));
    } else {
        std::fprintf(stderr, "%s\n", user.error().c_str());
    }
    client.close();
    const bool ended = server.stop();
    std::printf("== Stop: sdrpp %s\n", ended ? "ended on SIGTERM" : "had to be killed");
    // Succeeds only when the menu and the stream checked out and sdrpp ended on SIGTERM.
    return ok && ended ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    std::map<std::string, std::string> options;
    // `root` takes DIR as its second word, so its options start at index 3; `run` options start at
    // index 2. Anything else prints usage and exits with code 2.
    if (command == "root" && argc >= 3 && readOptions(argc, argv, 3, options)) return writeRoot(argv[2], options);
    if (command == "run" && readOptions(argc, argv, 2, options)) return run(options);
    return usage();
}
