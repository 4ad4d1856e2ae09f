#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tool_test {

// The quorvan-net tool run as a user would: arguments, a standard input to write to,
// standard output and error collected. Killed (and waited for) when the object goes away;
// the child also dies with the test process.
class ToolProcess {
public:
    explicit ToolProcess(const std::vector<std::string>& args);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    pid_t pid() const { return pid_; }
    void writeInput(const std::string& text);
    void closeInput();
    void signal(int number);

    // The first error line at or after line `since` that holds `text`, or "" on time-out.
    std::string waitForErrorLine(const std::string& text, size_t since = 0, int timeoutMs = 15000);
    // The first error line for which `accept` holds, or "" on time-out.
    std::string waitForErrorLine(const std::function<bool(const std::string&)>& accept, size_t since = 0,
                                 int timeoutMs = 15000);
    size_t errorLineCount();

    // The exit status, or -1 when it did not end in time (it is then killed) or died of a signal.
    int wait(int timeoutMs = 30000);

    std::string out();
    std::string err();

private:
    void collect(int fd, std::string& into);

    pid_t pid_ = -1;
    int inputFd_ = -1;
    int exitStatus_ = -1;
    bool exited_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string out_;
    std::string err_;
    std::thread outReader_;
    std::thread errReader_;
};

// Runs the tool with standard input closed and waits for its end.
struct ToolResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};
ToolResult runTool(const std::vector<std::string>& args, int timeoutMs = 30000);

std::string readFile(const std::string& path);

}  // namespace tool_test
