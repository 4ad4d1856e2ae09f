/*
 * Starts the tool as a child process for the tests and reads what it reports back. toolOptions is
 * the one place that builds the child's argument vector, environment and piped standard input.
 * Both ToolProcess constructors and runTool start from it, and the second constructor only sends
 * standard output to a file. ToolProcess passes its waits on to the child, turning a millisecond
 * count into a deadline measured from the call. wait folds the child's ending into one integer and
 * kills the child when the deadline passes.
 */
#include "tool_process.h"

#include <chrono>
#include <filesystem>

namespace tool_test {

namespace {

using std::chrono::milliseconds;

// The tool's place relative to the test program, so the build tree may be moved or reached
// through another drive (as under wine).
test_common::ChildOptions toolOptions(const std::vector<std::string>& args,
                                      const std::map<std::string, std::string>& environment = {}) {
    test_common::ChildOptions options;
    options.setEnv = environment;
    // Unless the caller sets the token variable itself, it is removed, so a token in the test's
    // own environment never reaches the tool. A value the caller supplies is passed through.
    if (environment.count("QUORVAN_TOKEN") == 0) options.unsetEnv = {"QUORVAN_TOKEN"};
    const std::filesystem::path tool =
        std::filesystem::path(test_common::programPath()).parent_path() / QUORVAN_NET_TOOL_RELATIVE;
    // lexically_normal folds dot segments of the joined path, so "/b/tests/../tool/x" becomes
    // "/b/tool/x" before it is used as argv[0].
    options.argv = {tool.lexically_normal().string()};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    // A pipe, so writeInput and closeInput have a stream to act on.
    options.input = test_common::Stream::kPipe;
    return options;
}

// A death by signal gives -1, the same value wait returns on time-out, so callers cannot tell the
// two apart.
int statusOf(const test_common::ExitStatus& status) { return status.signal == 0 ? status.code : -1; }

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment)
    : child_(toolOptions(args, environment)) {}

namespace {

// The options come in by value, so the caller's copy keeps its own output setting. Only the output
// stream is changed, and the copy is returned.
test_common::ChildOptions withOutputFile(test_common::ChildOptions options, const std::string& file) {
    options.output = test_common::Stream::kFile;
    options.outputFile = file;
    return options;
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::string& outputFile)
    : child_(withOutputFile(toolOptions(args), outputFile)) {}

std::string ToolProcess::waitForErrorLine(const std::function<bool(const std::string&)>& accept, size_t since,
                                          int timeoutMs) {
    return child_.error().waitForLine(accept, since, test_common::deadlineIn(milliseconds(timeoutMs)));
}

std::string ToolProcess::waitForErrorLine(const std::string& text, size_t since, int timeoutMs) {
    return waitForErrorLine(test_common::contains(text), since, timeoutMs);
}

int ToolProcess::wait(int timeoutMs) {
    // The deadline is counted from this call. A present status means the child ended before the
    // deadline.
    if (const auto status = child_.wait(test_common::deadlineIn(milliseconds(timeoutMs)))) return statusOf(*status);
    // On time-out the child is killed and -1 is returned without waiting again.
    child_.kill();
    return -1;
}

ToolResult runTool(const std::vector<std::string>& args, int timeoutMs,
                   const std::map<std::string, std::string>& environment) {
    const test_common::RunResult result =
        test_common::runToEnd(toolOptions(args, environment), milliseconds(timeoutMs));
    // exitCode is copied as runToEnd reports it, without going through statusOf.
    return ToolResult{result.exitCode, result.out, result.err};
}

}  // namespace tool_test
