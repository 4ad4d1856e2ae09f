/*
 * Starts openssl s_server, a Python websockets echo server and nginx as child processes on
 * loopback ports, one set per test. Each constructor passes startOnFreePorts a lambda that builds
 * the command line from its port fields as they are at the moment of the call. startOnFreePorts
 * first fills those fields with fresh free ports, then runs the lambda, then watches /proc until
 * the child itself holds a listening socket on every port, and tries this up to three times.
 * Because the lambdas capture by reference and read the ports only when called, each attempt picks
 * up the ports chosen for it.
 */
#include "common/free_port.h"
#include "support/real_servers.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/loopback.h"

#ifndef NET_TEST_WS_SERVER_SCRIPT
#error "NET_TEST_WS_SERVER_SCRIPT must name servers/ws_echo_server.py"
#endif

namespace net_test {

namespace {

// Inodes of the sockets listening on 127.0.0.1:port or [::1]:port.
std::set<std::string> listeningInodes(int port) {
    char v4[32];
    char v6[64];
    // The local address as /proc/net/tcp writes it, with the port as four uppercase hex digits;
    // port 8080, for example, gives "0100007F:1F90".
    std::snprintf(v4, sizeof v4, "0100007F:%04X", port);
    std::snprintf(v6, sizeof v6, "00000000000000000000000001000000:%04X", port);
    std::set<std::string> inodes;
    for (const char* file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(file);
        std::string line;
        // The first line holds only column names.
        std::getline(table, line);  // the heading
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // Reads the first ten whitespace-separated columns; the queue and timer columns are
            // each a single token with a colon inside, so the tenth token is the inode.
            fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            // In these tables the state 0A means listening.
            if ((address == v4 || address == v6) && state == "0A") inodes.insert(inode);
        }
    }
    return inodes;
}

// True when process `pid` itself holds a socket listening on the port.
bool listensOn(pid_t pid, int port) {
    const std::set<std::string> inodes = listeningInodes(port);
    // With no listening socket on the port there is nothing to match, so the process's descriptors
    // are not scanned at all.
    if (inodes.empty()) return false;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (!dir) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        char target[64] = {};
        // readlink does not null-terminate, so the zeroed buffer with one byte held back keeps
        // target a valid string; "." and ".." are not links and are skipped here.
        if (::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof target - 1) <= 0) continue;
        const std::string link = target;
        // Turns a link such as "socket:[12345]" into "12345" by dropping the 8-character prefix
        // and the closing bracket.
        if (link.rfind("socket:[", 0) == 0 && inodes.count(link.substr(8, link.size() - 9))) found = true;
    }
    ::closedir(dir);
    return found;
}

// Until the child listens on every port, or has ended, or the time is up.
bool waitUntilListening(ChildProcess& process, const std::vector<int*>& ports) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        bool all = true;
        for (int* port : ports) all = all && listensOn(process.pid(), *port);
        if (all) return true;
        // If the child has exited, for instance because its port was taken, the wait ends at once
        // and the next attempt starts, instead of running out the 20 seconds.
        if (!process.running() || std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Ports are picked free and then handed to the server; another test may take one in between
// (a server on port 0 may be given it), so the server counts as up only once it listens there
// itself, and otherwise starts again on other ports.
template <typename Start>
std::unique_ptr<ChildProcess> startOnFreePorts(Start start, const std::vector<int*>& ports, const std::string& name) {
    // Every attempt draws new ports for all fields together; the error is thrown only after the
    // third attempt fails.
    for (int attempt = 0; attempt < 3; ++attempt) {
        for (int* port : ports) *port = test_common::freeLoopbackPort();
        std::unique_ptr<ChildProcess> process = start();
        if (waitUntilListening(*process, ports)) return process;
    }
    throw std::runtime_error(name + " did not start");
}

}  // namespace

OpenSslServer::OpenSslServer(const std::string& cert, const std::string& key, const std::vector<std::string>& extraArgs,
                             const std::string& listenAddress)
    : port_(0) {
    process_ = startOnFreePorts(
        [&] {
            // port_ is read here, at call time, so it holds the port chosen for this attempt.
            std::vector<std::string> argv = {"/usr/bin/openssl", "s_server", "-accept", listenAddress + ":" + std::to_string(port_),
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
            // TLS is used only when a certificate is given, and the key is passed only together
            // with it.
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
            // Every path nginx writes to (pid, logs, temp files) lies inside the test's directory.
            const std::string d = dir_.path();
            // Rebuilt on each attempt because both listen ports and the redirect target are
            // written into it.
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
                // Down to plain HTTP on the port the path names.
                "    location ~ ^/downgrade/(\\d+)/iqd\\.json$ { return 302 http://127.0.0.1:$1/iqd.json; }\n"
                "    location /ws/ {\n"
                "      proxy_pass http://127.0.0.1:" + std::to_string(wsBackendPort) + "/;\n"
                "      proxy_http_version 1.1;\n"
                "      proxy_set_header Upgrade $http_upgrade;\n"
                "      proxy_set_header Connection \"upgrade\";\n"
                "      proxy_read_timeout 60s;\n"
                "    }\n"
                "  }\n"
                "}\n";
            // Overwrites the previous attempt's config, if there was one.
            test_common::writeFile(d + "/nginx.conf", config);
            // "daemon off;" keeps nginx in the foreground, so the child's pid is the process that
            // listens, which is what listensOn checks.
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
    // Creates each parent directory in turn; for "a/b/iqd.json" that is www/a and then www/a/b,
    // and a mkdir on a directory that already exists just fails without harm.
    for (std::size_t slash; (slash = name.find('/', start)) != std::string::npos; start = slash + 1) {
        path += "/" + name.substr(start, slash - start);
        ::mkdir(path.c_str(), 0700);
    }
    test_common::writeFile(dir_.file("www") + "/" + name, content);
}

}  // namespace net_test
