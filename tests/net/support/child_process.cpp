#include "support/child_process.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/temp_dir.h"

extern char** environ;

namespace net_test {

namespace {

std::vector<std::string> mergedEnvironment(const ChildEnvironment& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        std::string name = text.substr(0, text.find('='));
        bool replaced = changes.set.count(name) > 0;
        for (const auto& removed : changes.unset) replaced = replaced || removed == name;
        if (!replaced) result.push_back(text);
    }
    for (const auto& entry : changes.set) result.push_back(entry.first + "=" + entry.second);
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(&text[0]);
    result.push_back(nullptr);
    return result;
}

// Everything is prepared before fork; the child only calls async-signal-safe functions.
pid_t spawn(const std::vector<std::string>& argv, const std::string& outFile, const std::string& errFile,
            const ChildEnvironment& environment) {
    std::vector<std::string> args = argv;
    std::vector<std::string> env = mergedEnvironment(environment);
    std::vector<char*> argPointers = pointers(args);
    std::vector<char*> envPointers = pointers(env);
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        int devNull = ::open("/dev/null", O_RDONLY);
        int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (devNull < 0 || out < 0 || err < 0) ::_exit(127);
        ::dup2(devNull, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(argPointers[0], argPointers.data(), envPointers.data());
        ::_exit(127);
    }
    return pid;
}

bool waitWithin(pid_t pid, int timeoutMs, int* status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        pid_t done = ::waitpid(pid, status, WNOHANG);
        if (done == pid || done < 0) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void terminate(pid_t pid) {
    int status = 0;
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    if (waitWithin(pid, 3000, &status)) {
        ::kill(-pid, SIGKILL);  // anything the server left in its group
        return;
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile,
                           const ChildEnvironment& environment)
    : pid_(spawn(argv, outputFile, outputFile + ".err", environment)) {}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() {
    if (pid_ < 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::stop() {
    if (pid_ < 0) return;
    terminate(pid_);
    pid_ = -1;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ChildEnvironment& environment, int timeoutMs) {
    TempDir dir;
    ProcessResult result;
    pid_t pid = spawn(argv, dir.file("out"), dir.file("err"), environment);
    int status = 0;
    if (!waitWithin(pid, timeoutMs, &status)) {
        result.timedOut = true;
        terminate(pid);
    } else if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    result.out = readFile(dir.file("out"));
    result.err = readFile(dir.file("err"));
    return result;
}

}  // namespace net_test
