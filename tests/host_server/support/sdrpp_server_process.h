#pragma once

// `sdrpp --server` started for one run: on a free loopback port, with its output in the
// root directory's sdrpp.log, and always ended (SIGTERM, then SIGKILL after a bounded wait).
// The child also dies with the process that started it.

#include <functional>
#include <memory>
#include <string>

#include "common/child_process.h"
#include "sdrpp_server_client.h"

namespace sdrpp_remote {

// Connects as soon as something accepts on host:port, retrying refused attempts until the
// time runs out or `alive` says there is nobody left to wait for.
bool connectWhenReady(SdrppServerClient& client, const std::string& host, int port, int timeoutMs,
                      const std::function<bool()>& alive, std::string& error);

class SdrppServerProcess {
public:
    SdrppServerProcess(const std::string& executable, const std::string& rootDir);
    ~SdrppServerProcess();
    SdrppServerProcess(const SdrppServerProcess&) = delete;
    SdrppServerProcess& operator=(const SdrppServerProcess&) = delete;

    int port() const { return port_; }
    bool alive();
    bool connect(SdrppServerClient& client, int timeoutMs, std::string& error);
    // True when it ended on SIGTERM within the time; idempotent.
    bool stop(int timeoutMs = 10000);
    std::string log() const;

private:
    std::string logPath_;
    int port_ = 0;
    std::unique_ptr<test_common::ChildProcess> child_;
};

}  // namespace sdrpp_remote
