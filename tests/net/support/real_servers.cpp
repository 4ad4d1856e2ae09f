#include "common/free_port.h"
#include "support/real_servers.h"

#include <stdexcept>

#include <sys/stat.h>

#include "support/loopback.h"

#ifndef NET_TEST_WS_SERVER_SCRIPT
#error "NET_TEST_WS_SERVER_SCRIPT must name servers/ws_echo_server.py"
#endif

namespace net_test {

namespace {

// Ports are picked free and then handed to the server; a rare collision with
// a parallel test shows up as a server that does not come up, so try again.
template <typename Start>
std::unique_ptr<ChildProcess> startOnFreePorts(Start start, const std::vector<int*>& ports, const std::string& name) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (int* port : ports) *port = test_common::freeLoopbackPort();
        std::unique_ptr<ChildProcess> process = start();
        bool up = true;
        for (int* port : ports) up = up && waitForPort(*port);
        if (up && process->running()) return process;
    }
    throw std::runtime_error(name + " did not start");
}

}  // namespace

OpenSslServer::OpenSslServer(const std::string& cert, const std::string& key, const std::vector<std::string>& extraArgs)
    : port_(0) {
    process_ = startOnFreePorts(
        [&] {
            std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port_),
                                             "-cert", cert, "-key", key, "-www", "-quiet", "-naccept", "1000"};
            argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
            return std::make_unique<ChildProcess>(argv, dir_.file("s_server.log"));
        },
        {&port_}, "openssl s_server");
}

PythonWsServer::PythonWsServer(const std::string& cert, const std::string& key) : port_(0) {
    process_ = startOnFreePorts(
        [&] {
            std::vector<std::string> argv = {"/usr/bin/python3", NET_TEST_WS_SERVER_SCRIPT, std::to_string(port_)};
            if (!cert.empty()) {
                argv.push_back(cert);
                argv.push_back(key);
            }
            return std::make_unique<ChildProcess>(argv, dir_.file("ws_server.log"));
        },
        {&port_}, "python websockets server");
}

NginxServer::NginxServer(const std::string& cert, const std::string& key, int wsBackendPort) : httpPort_(0), tlsPort_(0) {
    ::mkdir(dir_.file("www").c_str(), 0700);
    ::mkdir(dir_.file("logs").c_str(), 0700);
    process_ = startOnFreePorts(
        [&] {
            const std::string d = dir_.path();
            std::string config =
                "master_process off;\n"  // one process, which dies with the test
                "worker_processes 1;\n"
                "pid " + d + "/nginx.pid;\n"
                "error_log " + d + "/logs/error.log;\n"
                "events { worker_connections 64; }\n"
                "http {\n"
                "  access_log off;\n"
                "  client_body_temp_path " + d + "/client_temp;\n"
                "  proxy_temp_path " + d + "/proxy_temp;\n"
                "  fastcgi_temp_path " + d + "/fastcgi_temp;\n"
                "  uwsgi_temp_path " + d + "/uwsgi_temp;\n"
                "  scgi_temp_path " + d + "/scgi_temp;\n"
                "  default_type application/json;\n"
                "  server {\n"
                "    listen 127.0.0.1:" + std::to_string(httpPort_) + ";\n"
                "    root " + d + "/www;\n"
                "    location = /moved/iqd.json { return 302 https://localhost:" + std::to_string(tlsPort_) + "/elsewhere/iqd.json; }\n"
                "    location = /relative/iqd.json { absolute_redirect off; return 302 /iqd.json; }\n"
                "    location = /error/iqd.json { return 500 \"broken\\n\"; }\n"
                "  }\n"
                "  server {\n"
                "    listen 127.0.0.1:" + std::to_string(tlsPort_) + " ssl;\n"
                "    ssl_certificate " + cert + ";\n"
                "    ssl_certificate_key " + key + ";\n"
                "    root " + d + "/www;\n"
                "    location /ws/ {\n"
                "      proxy_pass http://127.0.0.1:" + std::to_string(wsBackendPort) + "/;\n"
                "      proxy_http_version 1.1;\n"
                "      proxy_set_header Upgrade $http_upgrade;\n"
                "      proxy_set_header Connection \"upgrade\";\n"
                "      proxy_read_timeout 60s;\n"
                "    }\n"
                "  }\n"
                "}\n";
            test_common::writeFile(d + "/nginx.conf", config);
            return std::make_unique<ChildProcess>(
                std::vector<std::string>{"/usr/sbin/nginx", "-p", d, "-e", d + "/logs/error.log", "-c", d + "/nginx.conf",
                                         "-g", "daemon off;"},
                d + "/logs/stdout.log");
        },
        {&httpPort_, &tlsPort_}, "nginx");
}

void NginxServer::addFile(const std::string& name, const std::string& content) {
    std::string path = dir_.file("www");
    std::size_t start = 0;
    for (std::size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
        path += "/" + name.substr(start, slash - start);
        ::mkdir(path.c_str(), 0700);
    }
    test_common::writeFile(dir_.file("www") + "/" + name, content);
}

}  // namespace net_test
