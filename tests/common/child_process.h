#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/deadline.h"
#include "common/line_waiter.h"

namespace test_common {

// Where one of a child's standard streams goes. kOutput (standard error only): wherever
// standard output goes.
enum class Stream { kInherit, kNull, kPipe, kFile, kOutput };

struct ChildOptions {
    std::vector<std::string> argv;               // argv[0] is the program's path: no shell, no search
    std::map<std::string, std::string> setEnv;   // added to (or replacing in) this process's environment
    std::vector<std::string> unsetEnv;           // left out of it
    Stream input = Stream::kNull;                // kInherit, kNull or kPipe
    Stream output = Stream::kPipe;
    std::string outputFile;                      // for kFile
    Stream error = Stream::kPipe;
    std::string errorFile;                       // for kFile
    bool ownGroup = false;                       // POSIX: a process group of its own, signalled whole
};

struct ExitStatus {
    int code = -1;   // its exit code; -1 when a signal ended it
    int signal = 0;  // the signal that ended it (POSIX), 0 when it exited
};

// A program a test starts. It never outlives the test: the destructor kills it (and on
// POSIX the kernel does when the test process dies). Piped output is collected as it
// comes, so a test can wait for a line without blocking the child.
class ChildProcess {
public:
    // Throws std::runtime_error when it cannot be started.
    explicit ChildProcess(const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const;
    LineWaiter& output() { return output_; }
    LineWaiter& error() { return error_; }
    void writeInput(const std::string& text);
    void closeInput();

    bool running();
    // Its end, once piped output has been read to the end as well; nothing while it
    // still runs at the deadline.
    std::optional<ExitStatus> wait(Deadline deadline);
    // Asks it to end (SIGTERM; Windows has no such request) and kills it when it has not
    // ended within `grace`.
    ExitStatus stop(std::chrono::milliseconds grace);
    ExitStatus kill();
#ifndef _WIN32
    void signal(int number);
#endif

private:
    struct Native;

    void startReaders();
    // Reads one pipe to its end on a thread of its own; `readSome` returns 0 at the end.
    void startReader(LineWaiter& into, std::function<size_t(char*, size_t)> readSome);
    void finishReaders();

    std::unique_ptr<Native> native_;
    LineWaiter output_;
    LineWaiter error_;
    std::vector<std::thread> readers_;
    std::optional<ExitStatus> exit_;
};

struct RunResult {
    int exitCode = -1;  // -1 when a signal ended it or it was stopped at the time limit
    bool timedOut = false;
    std::string out;    // what it wrote, when piped
    std::string err;
};

// Runs a program to its end; stopped (as by stop(), with `grace`) when still running after
// `limit`.
RunResult runToEnd(const ChildOptions& options, std::chrono::milliseconds limit,
                   std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

// The path of this test program (to start it again, or a program beside it).
std::string programPath();

}  // namespace test_common
