// What both platforms' child processes share; the rest is in child_process_posix.cpp and
// child_process_win32.cpp.
#include "common/child_process.h"

#include <algorithm>
#include <cctype>

#include "common/child_environment.h"

namespace test_common {

namespace {

// Returns an upper-cased copy when names ignore case, and the name unchanged otherwise.
std::string folded(std::string name, bool ignoreCase) {
    if (ignoreCase)
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return name;
}

// A name counts as changed when it is set or unset by the options.
bool changed(const std::string& name, const ChildOptions& options, bool ignoreCase) {
    const std::string key = folded(name, ignoreCase);
    for (const auto& entry : options.setEnv)
        if (folded(entry.first, ignoreCase) == key) return true;
    for (const std::string& removed : options.unsetEnv)
        if (folded(removed, ignoreCase) == key) return true;
    return false;
}

}  // namespace

std::vector<std::string> childEnvironment(const std::vector<std::string>& current, const ChildOptions& options,
                                          bool namesIgnoreCase) {
    std::vector<std::string> result;
    // Every entry whose name is set or unset is dropped, and set ones are appended afterwards, so
    // PATH=/a with setEnv PATH=/b ends up as a single PATH=/b.
    for (const std::string& entry : current)
        // Windows keeps per-drive entries named "=C:"; their name is all of it up to the second '='.
        if (!changed(entry.substr(0, entry.find('=', 1)), options, namesIgnoreCase)) result.push_back(entry);
    // setEnv is a std::map, so new entries come in name order.
    for (const auto& entry : options.setEnv) result.push_back(entry.first + "=" + entry.second);
    return result;
}

void ChildProcess::startReader(LineWaiter& into, std::function<size_t(char*, size_t)> readSome) {
    // Without a pipe the waiter is closed at once, so anyone waiting on it sees the end.
    if (!readSome) {
        into.close();
        return;
    }
    // `into` is captured by reference, so the LineWaiter must outlive the thread; finishReaders
    // joins it.
    readers_.emplace_back([&into, readSome] {
        char buffer[65536];
        for (size_t n; (n = readSome(buffer, sizeof buffer)) > 0;) into.append(buffer, n);
        into.close();
    });
}

// Joins every reader; the vector is then cleared so a second call does nothing.
void ChildProcess::finishReaders() {
    for (std::thread& reader : readers_)
        if (reader.joinable()) reader.join();
    readers_.clear();
}

RunResult runToEnd(const ChildOptions& options, std::chrono::milliseconds limit, std::chrono::milliseconds grace) {
    ChildProcess child(options);
    // Closing input first lets a child that reads standard input see its end.
    child.closeInput();
    RunResult result;
    if (const auto status = child.wait(deadlineIn(limit))) {
        // A child ended by a signal is reported as -1.
        result.exitCode = status->signal == 0 ? status->code : -1;
    } else {
        result.timedOut = true;
        // After the time limit exitCode stays -1 and timedOut is set.
        child.stop(grace);
    }
    // Read after wait or stop, which have joined the readers, so the output is complete.
    result.out = child.output().text();
    result.err = child.error().text();
    return result;
}

}  // namespace test_common
