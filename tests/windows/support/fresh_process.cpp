/*
 * Reruns the current Google Test case alone in a child copy of this program and turns the child's
 * outcome into a pass or failure here. The child is marked by an environment variable whose
 * presence tells it to run the case body, and whose value can carry data to it. The parent waits
 * for the child with a time limit and checks its exit code and output.
 */
#include "support/fresh_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <exception>

#include "common/child_process.h"

namespace win_test {

namespace {

// Only the variable's presence marks a fresh process; its value is what freshProcessValue hands to
// the case.
const char kFreshProcessVariable[] = "QUORVAN_WINDOWS_TEST_FRESH_PROCESS";
// A child running longer than 120 s is treated as hung.
const std::chrono::milliseconds kChildLimit(120000);

}  // namespace

bool ranInFreshProcess() {
    // In the child this returns false so the case body runs. In the parent it runs the child and
    // returns true, so the body is skipped.
    if (isFreshProcess()) return false;
    runThisCaseInFreshProcess();
    return true;
}

bool isFreshProcess() { return std::getenv(kFreshProcessVariable) != nullptr; }

std::string freshProcessValue() {
    const char* value = std::getenv(kFreshProcessVariable);
    return value == nullptr ? "" : value;
}

void runThisCaseInFreshProcess(const std::string& value) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    test_common::ChildOptions options;
    // A filter of "Suite.Name" selects just this case in the child.
    options.argv = {test_common::programPath(),
                    std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()};
    options.setEnv[kFreshProcessVariable] = value;
    // The child's error stream is merged into its output, so failure text from either stream
    // appears in the messages below.
    options.input = test_common::Stream::kInherit;
    options.error = test_common::Stream::kOutput;
    test_common::RunResult child;
    try {
        child = test_common::runToEnd(options, kChildLimit);
    } catch (const std::exception& error) {
        // FAIL() returns from this function, so the checks below never read a child result that
        // was not filled.
        FAIL() << error.what();
    }
    ASSERT_FALSE(child.timedOut) << child.out;
    EXPECT_EQ(child.exitCode, 0) << child.out;
    // Exit code 0 alone would also accept a filter that matched no case; the summary line proves
    // exactly one test ran and passed.
    EXPECT_THAT(child.out, ::testing::HasSubstr("[  PASSED  ] 1 test.")) << child.out;
}

}  // namespace win_test
