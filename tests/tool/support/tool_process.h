#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/temp_dir.h"

namespace tool_test {

// The quorvan-net tool (found beside the test program) run as a user would: arguments, a
// standard input to write to, standard output and error collected. A QUORVAN_TOKEN of the
// test's own environment is left out; `environment` adds variables. Killed (and waited for)
// when the object goes away; on POSIX the child also dies with the test process.
class ToolProcess {
public:
    explicit ToolProcess(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment = {});
    // Its standard output goes to outputFile (which may be a FIFO the test holds open).
    ToolProcess(const std::vector<std::string>& args, const std::string& outputFile);

    int pid() const { return child_.pid(); }
    void writeInput(const std::string& text) { child_.writeInput(text); }
    void closeInput() { child_.closeInput(); }
#ifndef _WIN32
    void signal(int number) { child_.signal(number); }
#endif

    // The first error line at or after line `since` that holds `text`, or "" on time-out.
    std::string waitForErrorLine(const std::string& text, size_t since = 0, int timeoutMs = 15000);
    // The first error line for which `accept` holds, or "" on time-out.
    std::string waitForErrorLine(const std::function<bool(const std::string&)>& accept, size_t since = 0,
                                 int timeoutMs = 15000);
    size_t errorLineCount() { return child_.error().lineCount(); }

    // The exit status, or -1 when it did not end in time (it is then killed) or died of a signal.
    int wait(int timeoutMs = 30000);

    std::string out() { return child_.output().text(); }
    std::string err() { return child_.error().text(); }

private:
    test_common::ChildProcess child_;
};

// Runs the tool with standard input closed and waits for its end.
struct ToolResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};
ToolResult runTool(const std::vector<std::string>& args, int timeoutMs = 30000,
                   const std::map<std::string, std::string>& environment = {});

using test_common::readFile;

}  // namespace tool_test
