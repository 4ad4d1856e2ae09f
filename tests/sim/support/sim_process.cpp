#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace sim_test {

std::string lineField(const std::string& line, const std::string& key) {
    const std::string needle = key + "=";
    size_t pos = 0;
    while ((pos = line.find(needle, pos)) != std::string::npos) {
        if (pos == 0 || line[pos - 1] == ' ' || line[pos - 1] == '[') {
            const size_t start = pos + needle.size();
            const size_t end = line.find_first_of(" ]", start);
            return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        pos += needle.size();
    }
    return {};
}

SimProcess::SimProcess(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv = {QUORVAN_SIM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // A test that dies must not leave a simulator behind.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(in[0], 0);
        dup2(out[1], 1);
        std::vector<char*> cargs;
        for (auto& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    reader_ = std::thread([this] { readOutput(); });

    const std::string ready = waitForLine("ready ", 0, 15000);
    if (ready.empty()) {
        stop();
        throw std::runtime_error("quorvan-sim did not become ready");
    }
    port_ = std::stoi(lineField(ready, "port"));
    altPort_ = std::stoi(lineField(ready, "alt_port"));
    fingerprint_ = lineField(ready, "fingerprint");
}

SimProcess::~SimProcess() { stop(); }

void SimProcess::readOutput() {
    std::string partial;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(stdoutFd_, buf, sizeof buf);
        if (n <= 0) break;
        partial.append(buf, size_t(n));
        size_t nl;
        while ((nl = partial.find('\n')) != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(partial.substr(0, nl));
            partial.erase(0, nl + 1);
            changed_.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    eof_ = true;
    changed_.notify_all();
}

size_t SimProcess::mark() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
}

std::vector<std::string> SimProcess::lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::string SimProcess::waitForLine(const std::string& prefix, size_t since, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t i = since;
    for (;;) {
        for (; i < lines_.size(); ++i)
            if (lines_[i].compare(0, prefix.size(), prefix) == 0) return lines_[i];
        if (eof_) return {};
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; i < lines_.size(); ++i)
                if (lines_[i].compare(0, prefix.size(), prefix) == 0) return lines_[i];
            return {};
        }
    }
}

std::string SimProcess::command(const std::string& line, int timeoutMs) {
    if (stdinFd_ < 0) return {};
    const size_t since = mark();
    const std::string text = line + "\n";
    if (write(stdinFd_, text.data(), text.size()) != ssize_t(text.size())) return {};
    // Answers are the only lines starting with "ok" or "error"; events never do.
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t i = since;
    for (;;) {
        for (; i < lines_.size(); ++i)
            if (lines_[i].rfind("ok", 0) == 0 || lines_[i].rfind("error", 0) == 0) return lines_[i];
        if (eof_ || changed_.wait_until(lock, deadline) == std::cv_status::timeout) return {};
    }
}

bool SimProcess::stop() {
    if (pid_ <= 0) return true;
    if (stdinFd_ >= 0) {
        const char quit[] = "quit\n";
        (void)!write(stdinFd_, quit, sizeof quit - 1);
        close(stdinFd_);
        stdinFd_ = -1;
    }
    bool clean = false;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            pid_ = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (stdoutFd_ >= 0) close(stdoutFd_);
    stdoutFd_ = -1;
    return clean;
}

}  // namespace sim_test
