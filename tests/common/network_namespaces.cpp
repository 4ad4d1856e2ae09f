/*
 * Helpers for tests that use Linux network namespaces through iproute2's ip, each command run as a
 * child process within 10 s. A namespace name carries the PID of the process that made it after a
 * prefix. freshNamespaceBase reads /run/netns for names whose process has gone, deletes them, and
 * then hands out a new base with a per-process serial. waitForLinksUp polls ip's link output until
 * every link shows both carrier and state UP. enterNamespace moves the calling thread with setns
 * on the namespace's file.
 */
#include "common/network_namespaces.h"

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

#include "common/child_process.h"
#include "common/poll_until.h"
#include "common/temp_dir.h"

namespace test_common {

namespace {

const std::chrono::milliseconds kCommandLimit(10000);
const std::chrono::milliseconds kLinkPollPause(20);

RunResult runCommand(const std::vector<std::string>& argv) {
    ChildOptions options;
    options.argv = argv;
    return runToEnd(options, kCommandLimit);
}

// A process that has ended but was not yet reaped still answers kill(pid, 0).
bool processAlive(long pid) {
    // ESRCH means there is no such process; any other failure, such as a permission error, means
    // the process exists.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The process name in stat is parenthesised and may itself hold ')', so the last one is found,
    // and the state letter follows a space after it. A stat that cannot be read has no ')', counts
    // as alive, and keeps its namespace.
    const size_t afterName = stat.rfind(')');
    return afterName == std::string::npos || stat.compare(afterName, 3, ") Z") != 0;
}

std::vector<std::string> abandonedNamespaces(const std::string& prefix) {
    std::vector<std::string> abandoned;
    DIR* dir = ::opendir("/run/netns");
    if (dir == nullptr) return abandoned;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string ns = entry->d_name;
        if (ns.compare(0, prefix.size(), prefix) != 0) continue;
        // strtol reads the digits after the prefix and stops at the '-', so with the prefix "t-"
        // the name "t-4321-0" gives 4321. A name with no digits there gives 0 and is skipped.
        const long pid = std::strtol(ns.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && !processAlive(pid)) abandoned.push_back(ns);
    }
    ::closedir(dir);
    return abandoned;
}

bool linkUp(const NamespaceLink& link) {
    // -o puts each link on one line. The link counts as up only with both LOWER_UP, the carrier,
    // and "state UP"; a failing ip counts as down.
    const RunResult result = runCommand({ipProgram(), "-n", link.first, "-o", "link", "show", "dev", link.second});
    return result.exitCode == 0 && result.out.find("LOWER_UP") != std::string::npos &&
           result.out.find("state UP") != std::string::npos;
}

}  // namespace

std::string ipProgram() {
    // The first of these paths that is executable wins.
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
        if (::access(path, X_OK) == 0) return path;
    return "";
}

std::string netnsUnavailableReason() {
    // Root is checked first, so the reason names that when both are missing.
    if (::geteuid() != 0) return "network namespace tests need root (ip netns add)";
    if (ipProgram().empty()) return "iproute2's ip is not installed (scripts/install-deps.sh)";
    return "";
}

void runChecked(const std::vector<std::string>& argv) {
    const RunResult result = runCommand(argv);
    if (result.exitCode == 0) return;
    std::string command;
    // Each word is followed by a space, so the message reads "<command> failed: <stderr>".
    for (const std::string& word : argv) command += word + " ";
    throw std::runtime_error(command + "failed: " + result.err);
}

std::vector<std::string> insideNamespace(const std::string& ns, const std::vector<std::string>& argv) {
    std::vector<std::string> full = {ipProgram(), "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

// The result is discarded, so deleting a namespace that is already gone does no harm.
void deleteNamespace(const std::string& ns) { runCommand({ipProgram(), "netns", "delete", ns}); }

std::string freshNamespaceBase(const std::string& prefix) {
    // The static atomic serial gives concurrent calls in one process distinct bases, and the PID
    // separates concurrent runs.
    static std::atomic<int> serial{0};
    // Only namespaces whose process is gone are deleted, never those of a run still alive.
    for (const std::string& ns : abandonedNamespaces(prefix)) deleteNamespace(ns);
    return prefix + std::to_string(::getpid()) + "-" + std::to_string(serial++);
}

bool waitForLinksUp(const std::vector<NamespaceLink>& links, Deadline deadline) {
    const auto up = [&] {
        for (const NamespaceLink& link : links)
            if (!linkUp(link)) return false;
        return true;
    };
    return pollUntil(up, deadline, kLinkPollPause);
}

void enterNamespace(const std::string& ns) {
    // O_CLOEXEC keeps the descriptor out of any child started while it is open.
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open namespace " + ns + ": " + std::strerror(errno));
    const int entered = ::setns(fd, CLONE_NEWNET);
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    ::close(fd);
    if (entered != 0) throw std::runtime_error("cannot enter namespace " + ns + ": " + std::strerror(error));
}

}  // namespace test_common
