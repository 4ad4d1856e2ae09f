#include "tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace tool_test {

namespace {

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    std::vector<std::string> argv = {QUORVAN_NET_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Sockets the test holds (an occupying user, say) must not live on in the tool.
        for (int fd = 3; fd < 4096; ++fd) close(fd);
        std::vector<char*> cargs;
        for (auto& a : argv) cargs.push_back(a.data());
        cargs.push_back(nullptr);
        execv(cargs[0], cargs.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    inputFd_ = in[1];
    outReader_ = std::thread([this, fd = out[0]] { collect(fd, out_); });
    errReader_ = std::thread([this, fd = err[0]] { collect(fd, err_); });
}

ToolProcess::~ToolProcess() {
    if (!exited_) {
        kill(pid_, SIGKILL);
        wait(10000);
    }
    closeInput();
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

void ToolProcess::collect(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        std::lock_guard<std::mutex> lock(mutex_);
        into.append(buffer, size_t(n));
        changed_.notify_all();
    }
    close(fd);
}

void ToolProcess::writeInput(const std::string& text) {
    if (inputFd_ < 0) return;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(inputFd_, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

void ToolProcess::closeInput() {
    if (inputFd_ >= 0) close(inputFd_);
    inputFd_ = -1;
}

void ToolProcess::signal(int number) { kill(pid_, number); }

std::string ToolProcess::waitForErrorLine(const std::function<bool(const std::string&)>& accept, size_t since,
                                          int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::string found;
    changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const std::vector<std::string> lines = splitLines(err_);
        for (size_t i = since; i < lines.size(); ++i) {
            if (accept(lines[i])) {
                found = lines[i];
                return true;
            }
        }
        return false;
    });
    return found;
}

std::string ToolProcess::waitForErrorLine(const std::string& text, size_t since, int timeoutMs) {
    return waitForErrorLine([&](const std::string& line) { return line.find(text) != std::string::npos; }, since,
                            timeoutMs);
}

size_t ToolProcess::errorLineCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return splitLines(err_).size();
}

int ToolProcess::wait(int timeoutMs) {
    if (exited_) return exitStatus_;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            exited_ = true;
            return exitStatus_ = -1;
        }
        usleep(10000);
    }
    exited_ = true;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Both pipes end with the process: what it wrote is complete once the readers finish.
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
    return exitStatus_;
}

std::string ToolProcess::out() {
    std::lock_guard<std::mutex> lock(mutex_);
    return out_;
}

std::string ToolProcess::err() {
    std::lock_guard<std::mutex> lock(mutex_);
    return err_;
}

ToolResult runTool(const std::vector<std::string>& args, int timeoutMs) {
    ToolProcess tool(args);
    tool.closeInput();
    ToolResult result;
    result.exitStatus = tool.wait(timeoutMs);
    result.out = tool.out();
    result.err = tool.err();
    return result;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace tool_test
