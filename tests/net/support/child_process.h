#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/child_process.h"

namespace net_test {

// Environment changes for a child: a value sets the variable, an entry in `unset` removes it.
struct ChildEnvironment {
    std::map<std::string, std::string> set;
    std::vector<std::string> unset;
};

// A server process started by a test, in a process group of its own, its output in
// outputFile and its errors in outputFile + ".err". It dies with the test: stopped on
// destruction (TERM to the group, then KILL), and killed by the kernel if the test process dies.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile,
                 const ChildEnvironment& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return child_->pid(); }
    bool running();
    void stop();

private:
    std::unique_ptr<test_common::ChildProcess> child_;
};

using ProcessResult = test_common::RunResult;

// Runs a program to its end, stopping it after timeoutMs.
ProcessResult runProcess(const std::vector<std::string>& argv, const ChildEnvironment& environment = {},
                         int timeoutMs = 20000);

}  // namespace net_test
