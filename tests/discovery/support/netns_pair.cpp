#include "netns_pair.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "common/abandoned_namespaces.h"
#include "common/poll_until.h"
#include "common/temp_dir.h"
#include "support/child_process.h"

namespace discovery_test {

namespace {

constexpr char kPrefix[] = "qdisc-";
constexpr int kCommandTimeoutMs = 10000;
constexpr int kLinkUpTimeoutMs = 10000;

void run(const std::vector<std::string>& argv) {
    const net_test::ProcessResult result = net_test::runProcess(argv, {}, kCommandTimeoutMs);
    if (result.exitCode != 0) {
        std::string command;
        for (const std::string& word : argv) command += word + " ";
        throw std::runtime_error(command + "failed: " + result.err);
    }
}

void removeAbandoned() {
    for (const std::string& ns : test_common::abandonedNamespaces(kPrefix)) net_test::runProcess({ipProgram(), "netns", "delete", ns}, {}, kCommandTimeoutMs);
}

bool linkUp(const std::string& ns, const std::string& link) {
    const auto result = net_test::runProcess({ipProgram(), "-n", ns, "-o", "link", "show", "dev", link}, {}, kCommandTimeoutMs);
    return result.exitCode == 0 && result.out.find("LOWER_UP") != std::string::npos &&
           result.out.find("state UP") != std::string::npos;
}

void waitForLinks(const std::string& responder, const std::string& client) {
    const auto up = [&] { return linkUp(responder, "vr") && linkUp(client, "vc"); };
    if (!test_common::pollUntil(up, test_common::deadlineIn(std::chrono::milliseconds(kLinkUpTimeoutMs)),
                                std::chrono::milliseconds(20)))
        throw std::runtime_error("veth pair did not come up");
}

}  // namespace

std::string ipProgram() {
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(path, X_OK) == 0) return path;
    return "";
}

std::string netnsUnavailableReason() {
    if (::geteuid() != 0) return "network namespace tests need root (ip netns add)";
    if (ipProgram().empty()) return "iproute2's ip is not installed (scripts/install-deps.sh)";
    return "";
}

NetnsPair::NetnsPair() {
    static std::atomic<int> serial{0};
    const std::string base = kPrefix + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    responder_ = base + "-r";
    client_ = base + "-c";
    removeAbandoned();
    try {
        create();
    } catch (...) {
        remove();
        throw;
    }
}

NetnsPair::~NetnsPair() { remove(); }

void NetnsPair::create() {
    const std::string ip = ipProgram();
    run({ip, "netns", "add", responder_});
    run({ip, "netns", "add", client_});
    run({ip, "-n", responder_, "link", "add", "vr", "type", "veth", "peer", "name", "vc", "netns", client_});
    run({ip, "-n", responder_, "addr", "add", std::string(kResponderAddress) + "/24", "dev", "vr"});
    run({ip, "-n", client_, "addr", "add", std::string(kClientAddress) + "/24", "dev", "vc"});
    for (const std::string& ns : {responder_, client_}) run({ip, "-n", ns, "link", "set", "lo", "up"});
    run({ip, "-n", responder_, "link", "set", "vr", "up"});
    run({ip, "-n", client_, "link", "set", "vc", "up"});
    waitForLinks(responder_, client_);
}

void NetnsPair::remove() {
    // Deleting one namespace destroys the veth pair with it.
    for (const std::string& ns : {responder_, client_})
        net_test::runProcess({ipProgram(), "netns", "delete", ns}, {}, kCommandTimeoutMs);
}

std::vector<std::string> NetnsPair::inside(const std::string& ns, const std::vector<std::string>& argv) const {
    std::vector<std::string> full = {ipProgram(), "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

void enterNamespace(const std::string& ns) {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open namespace " + ns + ": " + std::strerror(errno));
    const int entered = ::setns(fd, CLONE_NEWNET);
    const int error = errno;
    ::close(fd);
    if (entered != 0) throw std::runtime_error("cannot enter namespace " + ns + ": " + std::strerror(error));
}

void runInNamespace(const std::string& ns, const std::function<void()>& body) {
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            enterNamespace(ns);
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace discovery_test
