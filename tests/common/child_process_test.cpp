// The POSIX back end, with /bin/sh as the child; the Windows one is exercised by the
// decode tool's and the Windows transport's tests under wine.
#include <gtest/gtest.h>

#include <csignal>

#include "common/child_process.h"
#include "common/free_port.h"
#include "common/temp_dir.h"

namespace test_common {
namespace {

using std::chrono::milliseconds;

ChildOptions shell(const std::string& script) {
    ChildOptions options;
    options.argv = {"/bin/sh", "-c", script};
    return options;
}

TEST(ChildProcess, ExitCodeAndBothOutputsSeparately) {
    const RunResult result = runToEnd(shell("echo out; echo err >&2; exit 3"), milliseconds(30000));
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "out\n");
    EXPECT_EQ(result.err, "err\n");
}

TEST(ChildProcess, ErrorsWhereTheOutputGoes) {
    ChildOptions options = shell("echo out; echo err >&2");
    options.error = Stream::kOutput;
    const RunResult result = runToEnd(options, milliseconds(30000));
    EXPECT_EQ(result.out, "out\nerr\n");
}

TEST(ChildProcess, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
    ChildOptions options;
    options.argv = {"/bin/echo", "a b", "$HOME", "*"};
    EXPECT_EQ(runToEnd(options, milliseconds(30000)).out, "a b $HOME *\n");
}

TEST(ChildProcess, EnvironmentAddedReplacedAndRemoved) {
    ::setenv("QUORVAN_COMMON_KEPT", "kept", 1);
    ::setenv("QUORVAN_COMMON_GONE", "gone", 1);
    ChildOptions options = shell("echo \"$QUORVAN_COMMON_KEPT/$QUORVAN_COMMON_NEW/${QUORVAN_COMMON_GONE-unset}\"");
    options.setEnv["QUORVAN_COMMON_NEW"] = "new";
    options.unsetEnv = {"QUORVAN_COMMON_GONE"};
    EXPECT_EQ(runToEnd(options, milliseconds(30000)).out, "kept/new/unset\n");
    ::unsetenv("QUORVAN_COMMON_KEPT");
    ::unsetenv("QUORVAN_COMMON_GONE");
}

TEST(ChildProcess, InputPipeAndLinesAsTheyCome) {
    ChildOptions options = shell("while read line; do echo \"got $line\"; done; echo end");
    options.input = Stream::kPipe;
    ChildProcess child(options);
    child.writeInput("one\n");
    EXPECT_EQ(child.output().waitForLine(startsWith("got"), 0, deadlineIn(milliseconds(30000))), "got one");
    child.writeInput("two\n");
    EXPECT_EQ(child.output().waitForLine(startsWith("got"), 1, deadlineIn(milliseconds(30000))), "got two");
    child.closeInput();
    const auto status = child.wait(deadlineIn(milliseconds(30000)));
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0);
    EXPECT_EQ(child.output().text(), "got one\ngot two\nend\n");
}

TEST(ChildProcess, StopAsksFirst) {
    ChildProcess child(shell("echo up; exec sleep 600"));
    ASSERT_EQ(child.output().waitForLine(startsWith("up"), 0, deadlineIn(milliseconds(30000))), "up");
    EXPECT_TRUE(child.running());
    const ExitStatus status = child.stop(milliseconds(30000));
    EXPECT_EQ(status.signal, SIGTERM);
    EXPECT_EQ(status.code, -1);
    EXPECT_FALSE(child.running());
}

TEST(ChildProcess, StopKillsWhatIgnoresTheRequest) {
    ChildProcess child(shell("trap '' TERM; echo up; while :; do sleep 1; done"));
    ASSERT_EQ(child.output().waitForLine(startsWith("up"), 0, deadlineIn(milliseconds(30000))), "up");
    EXPECT_EQ(child.stop(milliseconds(100)).signal, SIGKILL);
}

TEST(ChildProcess, TheTimeLimitStopsItAndSaysSo) {
    const RunResult result = runToEnd(shell("exec sleep 600"), milliseconds(50), milliseconds(30000));
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.exitCode, -1);
}

TEST(ChildProcess, AProgramThatCannotRunExitsWith127) {
    ChildOptions options;
    options.argv = {"/nonexistent/program"};
    EXPECT_EQ(runToEnd(options, milliseconds(30000)).exitCode, 127);
}

TEST(ChildProcess, StopEndsTheWholeGroup) {
    ChildOptions options = shell("sleep 600 & echo started; wait");
    options.ownGroup = true;
    ChildProcess child(options);
    ASSERT_EQ(child.output().waitForLine(startsWith("started"), 0, deadlineIn(milliseconds(30000))), "started");
    child.stop(milliseconds(30000));
    // The pipe ends only once the sleep, which holds it too, has gone.
    EXPECT_TRUE(child.output().waitForClose(deadlineIn(milliseconds(30000))));
}

TEST(ChildProcess, OutputsToFiles) {
    TempDir dir;
    ChildOptions options = shell("echo out; echo err >&2");
    options.output = Stream::kFile;
    options.outputFile = dir.file("out");
    options.error = Stream::kFile;
    options.errorFile = dir.file("err");
    EXPECT_EQ(runToEnd(options, milliseconds(30000)).exitCode, 0);
    EXPECT_EQ(readFile(dir.file("out")), "out\n");
    EXPECT_EQ(readFile(dir.file("err")), "err\n");
}

TEST(FreeLoopbackPort, APortNothingListensOn) {
    const int port = freeLoopbackPort();
    EXPECT_GT(port, 0);
    EXPECT_LT(port, 65536);
}

}  // namespace
}  // namespace test_common
