#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace net_test {

// Environment changes for a child: a value sets the variable, nullptr-like
// "unset" (an entry in `unset`) removes it.
struct ChildEnvironment {
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
};

// A server process started by a test. It dies with the test: stopped on
// destruction (TERM, then KILL), and killed by the kernel if the test process dies.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile,
                 const ChildEnvironment& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void stop();

private:
    pid_t pid_ = -1;
};

struct ProcessResult {
    int exitCode = -1;  // -1 when killed or timed out
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs a program to its end, killing it after timeoutMs.
ProcessResult runProcess(const std::vector<std::string>& argv, const ChildEnvironment& environment = {},
                         int timeoutMs = 20000);

}  // namespace net_test
