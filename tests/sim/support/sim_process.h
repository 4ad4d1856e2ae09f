#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "common/child_process.h"

namespace sim_test {

// A whole command line that starts the simulator (through a wrapper such as `ip netns exec`,
// or QUORVAN_SIM_PATH itself), and how long it may take to print its ready line.
struct SimCommand {
    std::vector<std::string> argv;
    std::chrono::milliseconds readyLimit;
};

// A quorvan-sim process started for one test: on free loopback ports (unless its command
// says otherwise), waited for until its ready line, and always stopped (quit, then SIGKILL)
// when the object goes away. The child also dies with the test process; its error output is
// the test's.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args = {});
    explicit SimProcess(const SimCommand& command);
    virtual ~SimProcess();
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
    std::string waitForLine(const std::string& prefix, size_t since, test_common::Deadline deadline);

    // Every line printed so far.
    std::vector<std::string> lines();
    // Whether it said it fell behind real time and skipped samples ("lag ..."), as a busy
    // machine may make it: gaps that are not the network's doing.
    bool fellBehind();

#ifndef _WIN32
    void signal(int number) { child_->signal(number); }
#endif
    // SIGKILL, and waits until it is gone; stop() afterwards has nothing left to do.
    void killHard();
    // Stops the process (idempotent; a frozen one is continued first); true when it left by
    // itself after "quit".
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
