/*
 * Starts an SDR++ server child on a free loopback port, writes its output to sdrpp.log under the
 * root directory, and connects a client to it. connect retries through connectWhenReady and stops
 * early once the child has ended. On failure it appends the child's exit status or signal and the
 * whole log to the error. The destructor calls stop, so the child ends with the object.
 */
#include "sdrpp_server_process.h"

#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <vector>

#include "common/free_port.h"
#include "common/poll_until.h"
#include "common/temp_dir.h"

namespace sdrpp_remote {

namespace {

// Pause between connection attempts; each attempt also passes its own fixed limit of 1000 to
// client.connect.
constexpr auto kPollPause = std::chrono::milliseconds(20);

}  // namespace

bool connectWhenReady(SdrppServerClient& client, const std::string& host, int port, int timeoutMs,
                      const std::function<bool()>& alive, std::string& error) {
    // Both a successful connect and a dead process make the predicate true, so this flag is what
    // tells them apart after polling.
    bool ended = false;
    const auto settled = [&] {
        if (client.connect(host, port, 1000, error)) return true;
        // An empty alive function counts as alive, so only the deadline ends the wait.
        ended = alive && !alive();
        return ended;
    };
    // A true poll result with ended set means the process died, and that is still reported as a
    // failure.
    if (test_common::pollUntil(settled, test_common::deadlineIn(std::chrono::milliseconds(timeoutMs)), kPollPause) &&
        !ended)
        return true;
    // The last connect failure is kept in parentheses after the reason.
    if (ended) error = "the server ended before it accepted a connection (" + error + ")";
    else error = "no server accepted within " + std::to_string(timeoutMs) + " ms (" + error + ")";
    return false;
}

SdrppServerProcess::SdrppServerProcess(const std::string& executable, const std::string& rootDir)
    : logPath_(rootDir + "/sdrpp.log"), port_(test_common::freeLoopbackPort()) {
    // A port of 0 means none was found; throw before any child is spawned.
    if (port_ == 0) throw std::runtime_error("cannot find a free port");
    test_common::ChildOptions options;
    options.argv = {executable, "--server", "--root", rootDir, "--addr", "127.0.0.1", "--port", std::to_string(port_)};
    options.output = test_common::Stream::kFile;
    options.outputFile = logPath_;
    // Standard error goes into the same log file, so the log appended by connect holds both
    // streams.
    options.error = test_common::Stream::kOutput;
    child_ = std::make_unique<test_common::ChildProcess>(options);
}

SdrppServerProcess::~SdrppServerProcess() { stop(); }

bool SdrppServerProcess::alive() { return child_->running(); }

bool SdrppServerProcess::connect(SdrppServerClient& client, int timeoutMs, std::string& error) {
    if (connectWhenReady(client, "127.0.0.1", port_, timeoutMs, [this] { return alive(); }, error)) return true;
    if (!alive()) {
        // alive() has already seen the child end, so the wait is given a deadline of now to
        // collect its status.
        const test_common::ExitStatus status = *child_->wait(test_common::Clock::now());
        if (status.signal != 0) error += "; signal " + std::to_string(status.signal);
        else error += "; exit status " + std::to_string(status.code);
    }
    error += "\n--- sdrpp.log\n" + log();
    return false;
}

bool SdrppServerProcess::stop(int timeoutMs) {
    // Returns false for a child that has already ended, so the destructor's call after an explicit
    // stop does nothing.
    if (!alive()) return false;
    // Only an end on SIGTERM within the time counts; a kill after the timeout gives false.
    return child_->stop(std::chrono::milliseconds(timeoutMs)).signal == SIGTERM;
}

std::string SdrppServerProcess::log() const { return test_common::readFile(logPath_); }

}  // namespace sdrpp_remote
