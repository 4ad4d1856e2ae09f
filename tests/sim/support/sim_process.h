#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/child_process.h"

namespace sim_test {

// A quorvan-sim process started for one test: on free loopback ports, waited for until its
// ready line, and always stopped (quit, then SIGKILL) when the object goes away. The child
// also dies with the test process; its error output is the test's.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args = {});
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    int port() const { return port_; }
    int pid() const { return child_->pid(); }
    int altPort() const { return altPort_; }
    const std::string& fingerprint() const { return fingerprint_; }

    // Sends one control line and returns its answer ("ok ..." or "error ..."), or "" on time-out.
    std::string command(const std::string& line, int timeoutMs = 5000);

    // Number of lines printed so far; with waitForLine, finds events after a point.
    size_t mark();
    // The first line at or after `since` that begins with `prefix`, or "" on time-out.
    std::string waitForLine(const std::string& prefix, size_t since = 0, int timeoutMs = 5000);

    // Every line printed so far.
    std::vector<std::string> lines();

    // Stops the process (idempotent); true when it left by itself after "quit".
    bool stop();

private:
    std::unique_ptr<test_common::ChildProcess> child_;
    bool stopped_ = false;
    int port_ = 0;
    int altPort_ = 0;
    std::string fingerprint_;
};

// The value of "key=" in a line of key=value words; "" when absent.
std::string lineField(const std::string& line, const std::string& key);

}  // namespace sim_test
