#include "netns_bridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/abandoned_namespaces.h"
#include "common/poll_until.h"
#include "common/temp_dir.h"

namespace netns_test {

namespace {

using std::chrono::milliseconds;

constexpr char kPrefix[] = "qimp-";
const milliseconds kCommandLimit(10000);
const milliseconds kRelayLimit(10000);
const milliseconds kLinkUpLimit(10000);

test_common::RunResult runCommand(const std::vector<std::string>& argv) {
    test_common::ChildOptions options;
    options.argv = argv;
    return test_common::runToEnd(options, kCommandLimit);
}

void run(const std::vector<std::string>& argv) {
    const test_common::RunResult result = runCommand(argv);
    if (result.exitCode == 0) return;
    std::string command;
    for (const std::string& word : argv) command += word + " ";
    throw std::runtime_error(command + "failed: " + result.err);
}

void removeAbandoned() {
    for (const std::string& ns : test_common::abandonedNamespaces(kPrefix)) runCommand({ipProgram(), "netns", "delete", ns});
}

bool linkUp(const std::string& ns, const std::string& link) {
    const auto result = runCommand({ipProgram(), "-n", ns, "-o", "link", "show", "dev", link});
    return result.exitCode == 0 && result.out.find("LOWER_UP") != std::string::npos &&
           result.out.find("state UP") != std::string::npos;
}

uint64_t counter(const std::string& line, const std::string& direction, const std::string& key) {
    const size_t at = line.find(" " + direction + " ");
    const size_t value = at == std::string::npos ? at : line.find(" " + key + "=", at + 1);
    return value == std::string::npos ? 0 : std::strtoull(line.c_str() + value + key.size() + 2, nullptr, 10);
}

}  // namespace

std::string ipProgram() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(path, X_OK) == 0) return path;
    return "";
}

std::string bridgeUnavailableReason() {
    if (::geteuid() != 0) return "network namespace tests need root (ip netns add)";
    if (ipProgram().empty()) return "iproute2's ip is not installed (scripts/install-deps.sh)";
    return "";
}

NetnsBridge::NetnsBridge() {
    static std::atomic<int> serial{0};
    const std::string base = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    server_ = base + "-s";
    middle_ = base + "-m";
    client_ = base + "-c";
    removeAbandoned();
    try {
        create();
        startRelay();
    } catch (...) {
        remove();
        throw;
    }
}

NetnsBridge::~NetnsBridge() { remove(); }

std::vector<std::string> NetnsBridge::inside(const std::string& ns, const std::vector<std::string>& argv) const {
    std::vector<std::string> full = {ipProgram(), "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

void NetnsBridge::create() {
    const std::string ip = ipProgram();
    for (const std::string& ns : {server_, middle_, client_}) run({ip, "netns", "add", ns});
    run({ip, "-n", middle_, "link", "add", "rs", "type", "veth", "peer", "name", "vs", "netns", server_});
    run({ip, "-n", middle_, "link", "add", "rc", "type", "veth", "peer", "name", "vc", "netns", client_});
    run({ip, "-n", server_, "addr", "add", std::string(kServerAddress) + "/24", "dev", "vs"});
    run({ip, "-n", client_, "addr", "add", std::string(kClientAddress) + "/24", "dev", "vc"});
    const std::pair<std::string, std::string> ends[] = {{server_, "vs"}, {middle_, "rs"}, {middle_, "rc"}, {client_, "vc"}};
    for (const auto& [ns, link] : ends) {
        run(inside(ns, {NETNS_RELAY_PATH, "--plain-frames", link}));
        run({ip, "-n", ns, "link", "set", link, "up"});
    }
    for (const std::string& ns : {server_, middle_, client_}) run({ip, "-n", ns, "link", "set", "lo", "up"});
    const auto up = [&] {
        for (const auto& [ns, link] : ends)
            if (!linkUp(ns, link)) return false;
        return true;
    };
    if (!test_common::pollUntil(up, test_common::deadlineIn(kLinkUpLimit), milliseconds(20)))
        throw std::runtime_error("the veth pairs did not come up");
}

void NetnsBridge::startRelay() {
    test_common::ChildOptions options;
    options.argv = inside(middle_, {NETNS_RELAY_PATH, "rc", "rs", std::to_string(::getpid())});
    options.input = test_common::Stream::kPipe;
    options.error = test_common::Stream::kInherit;
    relay_ = std::make_unique<test_common::ChildProcess>(options);
    if (relay_->output().waitForLine(test_common::startsWith("ready"), 0, test_common::deadlineIn(kRelayLimit)).empty())
        throw std::runtime_error("the impairment relay did not start");
}

std::string NetnsBridge::ask(const std::string& command) {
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
    for (const std::string& ns : {server_, middle_, client_}) runCommand({ipProgram(), "netns", "delete", ns});
}

void enterNamespace(const std::string& ns) {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open namespace " + ns + ": " + std::strerror(errno));
    const int entered = ::setns(fd, CLONE_NEWNET);
    const int error = errno;
    ::close(fd);
    if (entered != 0) throw std::runtime_error("cannot enter namespace " + ns + ": " + std::strerror(error));
}

}  // namespace netns_test
