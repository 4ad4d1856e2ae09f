/*
 * Helpers shared by the stream tests: carrierLevel runs the tool's `analyse` command on a
 * recording and reads one level out of its text, secondsSince gives the wall-clock seconds since a
 * time point, and report prints a measured value in the "[ measured ]" form.
 */
#include "stream_checks.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace netns_test {

namespace {

const std::chrono::milliseconds kToolLimit(60000);

// Standard output and error are joined, so the search below sees every line the tool printed.
std::string runTool(const std::vector<std::string>& args) {
    test_common::ChildOptions options;
    options.argv = {NETNS_TOOL_PATH};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    const test_common::RunResult result = test_common::runToEnd(options, kToolLimit);
    return result.out + result.err;
}

}  // namespace

double carrierLevel(const std::string& recording, const std::string& rate, const std::string& offset) {
    std::istringstream lines(runTool({"analyse", recording, "--rate", rate, "--top", "4"}));
    for (std::string line; std::getline(lines, line);) {
        const size_t unit = line.find(" dBFS");
        if (line.find(offset) == std::string::npos || unit == std::string::npos) continue;
        // The number starts after the last space before " dBFS". For example, "... +200.000 kHz
        // -20.13 dBFS" gives −20.13.
        const size_t start = line.rfind(' ', unit - 1);
        return std::strtod(line.c_str() + start + 1, nullptr);
    }
    // NaN when no line matches, so any EXPECT_NEAR on the result fails.
    return std::nan("");
}

double secondsSince(test_common::Clock::time_point start) {
    return std::chrono::duration<double>(test_common::Clock::now() - start).count();
}

void report(const std::string& what, double value, const char* unit) {
    std::printf("[ measured ] %s: %.2f %s\n", what.c_str(), value, unit);
    // Flushed at once, so the line appears in order with the test framework's own output.
    std::fflush(stdout);
}

}  // namespace netns_test
