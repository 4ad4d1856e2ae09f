#pragma once

// The simulator inside the bridge's server namespace, listening on the server address. It
// can be killed, frozen and continued, and started again on the port it had.

#include <memory>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "netns_bridge.h"

namespace netns_test {

class NetnsSim {
public:
    // Started at once and waited for until ready; throws when it does not become ready.
    NetnsSim(const NetnsBridge& bridge, const std::vector<std::string>& args, int port = 0);
    ~NetnsSim();
    NetnsSim(const NetnsSim&) = delete;
    NetnsSim& operator=(const NetnsSim&) = delete;

    int port() const { return port_; }
    int pid() const { return child_->pid(); }
    const std::string& fingerprint() const { return fingerprint_; }
    // http(s)://10.99.64.1:PORT
    std::string link() const;

    // One control line; its answer ("ok ..." or "error ..."), "" when none came in time.
    std::string command(const std::string& line);
    // The first line from the start on that begins with `prefix` (an event such as "overflow");
    // "" when none came before the deadline.
    std::string waitForEvent(const std::string& prefix, test_common::Deadline deadline);
    // Whether it said it fell behind real time and skipped samples ("lag ..."), as a busy
    // machine may make it: gaps that are not the network's doing.
    bool fellBehind();
    // Every line printed so far.
    std::vector<std::string> lines() { return child_->output().lines(); }
    void signal(int number) { child_->signal(number); }
    // SIGKILL, and waits until it is gone.
    void killHard();
    // Ends it with "quit" (or SIGKILL when that does not end it); true when it left by itself.
    bool stop();

private:
    std::unique_ptr<test_common::ChildProcess> child_;
    bool secure_ = true;
    bool stopped_ = false;
    int port_ = 0;
    std::string fingerprint_;
};

}  // namespace netns_test
