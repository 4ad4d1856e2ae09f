/*
 * Builds the three-namespace chain, starts the impairment relay in the middle one and talks to it
 * over its standard input and output. Construction runs create then startRelay and removes
 * everything again if either throws. impair and stats go through ask, which writes one command and
 * waits for the next "ok" or "error" line; remove asks the relay to quit before deleting the
 * namespaces.
 */
#include "netns_bridge.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace netns_test {

namespace {

using std::chrono::milliseconds;

constexpr char kPrefix[] = "qimp-";
using test_common::runChecked;

const milliseconds kRelayLimit(10000);
const milliseconds kLinkUpLimit(10000);

// Example: in "ok up frames=10 bytes=980 dropped=1 opens=2 down frames=7 ...", direction "down"
// and key "frames" find " down " and then the first " frames=" after it, giving 7; a missing
// direction or key gives 0.
uint64_t counter(const std::string& line, const std::string& direction, const std::string& key) {
    const size_t at = line.find(" " + direction + " ");
    const size_t value = at == std::string::npos ? at : line.find(" " + key + "=", at + 1);
    return value == std::string::npos ? 0 : std::strtoull(line.c_str() + value + key.size() + 2, nullptr, 10);
}

}  // namespace

NetnsBridge::NetnsBridge() {
    const std::string base = test_common::freshNamespaceBase(kPrefix);
    server_ = base + "-s";
    middle_ = base + "-m";
    client_ = base + "-c";
    try {
        create();
        startRelay();
    } catch (...) {
        // No destructor runs after a throw, so the partial setup is torn down here.
        remove();
        throw;
    }
}

NetnsBridge::~NetnsBridge() { remove(); }

std::vector<std::string> NetnsBridge::inside(const std::string& ns, const std::vector<std::string>& argv) const {
    return test_common::insideNamespace(ns, argv);
}

void NetnsBridge::create() {
    const std::string ip = test_common::ipProgram();
    for (const std::string& ns : {server_, middle_, client_}) runChecked({ip, "netns", "add", ns});
    // Both pairs are made in the middle namespace with one end moved out, so rs and rc stay with
    // the relay; the middle gets no address, as the relay forwards frames below IP.
    runChecked({ip, "-n", middle_, "link", "add", "rs", "type", "veth", "peer", "name", "vs", "netns", server_});
    runChecked({ip, "-n", middle_, "link", "add", "rc", "type", "veth", "peer", "name", "vc", "netns", client_});
    runChecked({ip, "-n", server_, "addr", "add", std::string(kServerAddress) + "/24", "dev", "vs"});
    runChecked({ip, "-n", client_, "addr", "add", std::string(kClientAddress) + "/24", "dev", "vc"});
    const std::vector<test_common::NamespaceLink> ends = {{server_, "vs"}, {middle_, "rs"}, {middle_, "rc"}, {client_, "vc"}};
    for (const auto& [ns, link] : ends) {
        // Offloads go off on all four ends before they come up, so the relay only sees whole
        // frames.
        runChecked(inside(ns, {NETNS_RELAY_PATH, "--plain-frames", link}));
        runChecked({ip, "-n", ns, "link", "set", link, "up"});
    }
    for (const std::string& ns : {server_, middle_, client_}) runChecked({ip, "-n", ns, "link", "set", "lo", "up"});
    if (!test_common::waitForLinksUp(ends, test_common::deadlineIn(kLinkUpLimit)))
        throw std::runtime_error("the veth pairs did not come up");
}

void NetnsBridge::startRelay() {
    test_common::ChildOptions options;
    // Giving rc first makes client-to-server traffic the relay's up path; the test's pid is the
    // seed.
    options.argv = inside(middle_, {NETNS_RELAY_PATH, "rc", "rs", std::to_string(::getpid())});
    options.input = test_common::Stream::kPipe;
    options.error = test_common::Stream::kInherit;
    relay_ = std::make_unique<test_common::ChildProcess>(options);
    if (relay_->output().waitForLine(test_common::startsWith("ready"), 0, test_common::deadlineIn(kRelayLimit)).empty())
        throw std::runtime_error("the impairment relay did not start");
}

std::string NetnsBridge::ask(const std::string& command) {
    // Counting lines first keeps an earlier answer from being taken as this command's.
    const size_t since = relay_->output().lineCount();
    relay_->writeInput(command + "\n");
    const auto answer = [](const std::string& line) { return line.rfind("ok", 0) == 0 || line.rfind("error", 0) == 0; };
    const std::string line = relay_->output().waitForLine(answer, since, test_common::deadlineIn(kRelayLimit));
    if (line.rfind("ok", 0) != 0)
        throw std::runtime_error("relay command '" + command + "': " + (line.empty() ? "no answer" : line));
    return line;
}

void NetnsBridge::impair(const std::string& command) { ask(command); }

RelayStats NetnsBridge::stats() {
    const std::string line = ask("stats");
    RelayStats s;
    s.upFrames = counter(line, "up", "frames");
    s.upBytes = counter(line, "up", "bytes");
    s.upDropped = counter(line, "up", "dropped");
    s.downFrames = counter(line, "down", "frames");
    s.downBytes = counter(line, "down", "bytes");
    s.downDropped = counter(line, "down", "dropped");
    s.upOpens = counter(line, "up", "opens");
    return s;
}

void NetnsBridge::remove() {
    if (relay_) {
        relay_->writeInput("quit\n");
        relay_->closeInput();
        if (!relay_->wait(test_common::deadlineIn(kRelayLimit))) relay_->kill();
        relay_.reset();
    }
    // Deleting a namespace destroys the veth ends in it, and so the pairs.
    for (const std::string& ns : {server_, middle_, client_}) test_common::deleteNamespace(ns);
}

}  // namespace netns_test
