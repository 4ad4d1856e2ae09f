#include "sdrpp_server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sdrpp_remote {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPollPause = std::chrono::milliseconds(20);

}  // namespace

int freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

bool connectWhenReady(SdrppServerClient& client, const std::string& host, int port, int timeoutMs,
                      const std::function<bool()>& alive, std::string& error) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (client.connect(host, port, 1000, error)) return true;
        if (alive && !alive()) {
            error = "the server ended before it accepted a connection (" + error + ")";
            return false;
        }
        if (Clock::now() >= deadline) {
            error = "no server accepted within " + std::to_string(timeoutMs) + " ms (" + error + ")";
            return false;
        }
        std::this_thread::sleep_for(kPollPause);
    }
}

SdrppServerProcess::SdrppServerProcess(const std::string& executable, const std::string& rootDir)
    : logPath_(rootDir + "/sdrpp.log"), port_(freeLoopbackPort()) {
    const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log < 0 || port_ == 0) throw std::runtime_error("cannot prepare " + logPath_ + " or a port");
    std::vector<std::string> argv = {executable, "--server", "--root", rootDir, "--addr", "127.0.0.1",
                                     "--port", std::to_string(port_)};
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // A test that dies must not leave a server behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(log, 1);
        dup2(log, 2);
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        std::vector<char*> cargs;
        for (auto& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    close(log);
    if (pid_ < 0) throw std::runtime_error("fork failed");
}

SdrppServerProcess::~SdrppServerProcess() { stop(); }

bool SdrppServerProcess::alive() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, &status_, WNOHANG) != pid_) return true;
    pid_ = -1;
    return false;
}

bool SdrppServerProcess::connect(SdrppServerClient& client, int timeoutMs, std::string& error) {
    if (connectWhenReady(client, "127.0.0.1", port_, timeoutMs, [this] { return alive(); }, error)) return true;
    if (pid_ < 0 && WIFEXITED(status_)) error += "; exit status " + std::to_string(WEXITSTATUS(status_));
    if (pid_ < 0 && WIFSIGNALED(status_)) error += "; signal " + std::to_string(WTERMSIG(status_));
    error += "\n--- sdrpp.log\n" + log();
    return false;
}

bool SdrppServerProcess::stop(int timeoutMs) {
    if (!alive()) return false;
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (!alive()) return WIFSIGNALED(status_) && WTERMSIG(status_) == SIGTERM;
        std::this_thread::sleep_for(kPollPause);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    return false;
}

std::string SdrppServerProcess::log() const {
    std::ifstream in(logPath_);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace sdrpp_remote
