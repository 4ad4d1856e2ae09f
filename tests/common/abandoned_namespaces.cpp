/*
 * Lists the entries under /run/netns whose name is the prefix followed by the PID of a process
 * that is gone or a zombie; an absent directory gives an empty list.
 */
#include "common/abandoned_namespaces.h"

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include "common/temp_dir.h"

namespace test_common {

namespace {

// A process that has ended but was not yet reaped still answers kill(pid, 0).
bool processAlive(long pid) {
    // Only ESRCH counts as gone; any other kill failure goes on to the stat check.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return false;
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // Searches from the end because the process name in parentheses may itself contain ')'; an
    // unreadable stat gives npos and counts as alive.
    const size_t afterName = stat.rfind(')');
    return afterName == std::string::npos || stat.compare(afterName, 3, ") Z") != 0;
}

}  // namespace

std::vector<std::string> abandonedNamespaces(const std::string& prefix) {
    std::vector<std::string> abandoned;
    DIR* dir = ::opendir("/run/netns");
    if (dir == nullptr) return abandoned;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string ns = entry->d_name;
        if (ns.compare(0, prefix.size(), prefix) != 0) continue;
        // strtol stops at the first non-digit, so a prefix "ns-" and an entry "ns-1234-x" give
        // 1234; no digits give 0, which is skipped.
        const long pid = std::strtol(ns.c_str() + prefix.size(), nullptr, 10);
        if (pid > 0 && !processAlive(pid)) abandoned.push_back(ns);
    }
    ::closedir(dir);
    return abandoned;
}

}  // namespace test_common
