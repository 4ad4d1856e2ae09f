#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "support/child_process.h"

namespace net_test {

// Real servers, written by others, started on 127.0.0.1 for one test and
// stopped with it. Each constructor returns once the port accepts connections
// and throws when the server did not come up.

// openssl s_server answering "GET /" with its status page (-www), on 127.0.0.1 or on
// another loopback address such as "[::1]".
class OpenSslServer {
public:
    OpenSslServer(const std::string& cert, const std::string& key, const std::vector<std::string>& extraArgs = {},
                  const std::string& listenAddress = "127.0.0.1");
    int port() const { return port_; }

private:
    test_common::TempDir dir_;
    int port_;
    std::unique_ptr<ChildProcess> process_;
};

// Python websockets echo server (see servers/ws_echo_server.py); TLS when cert is given.
class PythonWsServer {
public:
    explicit PythonWsServer(const std::string& cert = "", const std::string& key = "");
    int port() const { return port_; }

private:
    test_common::TempDir dir_;
    int port_;
    std::unique_ptr<ChildProcess> process_;
};

// nginx: a plain HTTP server for static files and redirects (httpPort), and a
// TLS front (tlsPort) that serves the same files and proxies /ws/ upgrades to
// a WebSocket backend on wsBackendPort.
class NginxServer {
public:
    NginxServer(const std::string& cert, const std::string& key, int wsBackendPort);
    int httpPort() const { return httpPort_; }
    int tlsPort() const { return tlsPort_; }
    // Files served under / by both ports.
    void addFile(const std::string& name, const std::string& content);

private:
    test_common::TempDir dir_;
    int httpPort_;
    int tlsPort_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace net_test
