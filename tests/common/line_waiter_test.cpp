/*
 * Unit tests for LineWaiter, errorOf and pollUntil. They cover lines arriving in pieces, searching
 * from an index, waking for a line written by another thread, giving up at a deadline or the end,
 * and how often the poll condition is asked.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "common/error_of.h"
#include "common/line_waiter.h"
#include "common/poll_until.h"

namespace test_common {
namespace {

using std::chrono::milliseconds;

TEST(LineWaiter, LinesCountOnceTheirNewlineHasComeOrTheStreamEnded) {
    LineWaiter waiter;
    // The 6 bytes hold one complete line and the start of another.
    waiter.append("one\ntw", 6);
    EXPECT_EQ(waiter.lineCount(), 1u);
    waiter.append("o\nthr", 5);
    EXPECT_EQ(waiter.lines(), (std::vector<std::string>{"one", "two"}));
    waiter.close();
    EXPECT_EQ(waiter.lines(), (std::vector<std::string>{"one", "two", "thr"}));
    EXPECT_EQ(waiter.text(), "one\ntwo\nthr");
}

TEST(LineWaiter, FindsTheFirstAcceptedLineFromAMark) {
    LineWaiter waiter;
    waiter.append("ready 1\nready 2\n", 16);
    // A deadline that has already passed still finds these lines, because lines already present
    // are scanned before any wait.
    EXPECT_EQ(waiter.waitForLine(startsWith("ready"), 0, deadlineIn(milliseconds(0))), "ready 1");
    EXPECT_EQ(waiter.waitForLine(startsWith("ready"), 1, deadlineIn(milliseconds(0))), "ready 2");
    // The search starts at index 0 again, and the first line does not hold "dy 2".
    EXPECT_EQ(waiter.waitForLine(contains("dy 2"), 0, deadlineIn(milliseconds(0))), "ready 2");
}

TEST(LineWaiter, WakesForALineWrittenLater) {
    LineWaiter waiter;
    // The writer races the waiter; either order works, since the waiter scans what is already
    // there before it waits.
    std::thread writer([&] {
        waiter.append("noise\n", 6);
        waiter.append("done\n", 5);
    });
    EXPECT_EQ(waiter.waitForLine(startsWith("done"), 0, deadlineIn(milliseconds(30000))), "done");
    writer.join();
}

TEST(LineWaiter, GivesUpAtTheDeadlineOrTheEnd) {
    LineWaiter waiter;
    waiter.append("other\n", 6);
    // The 20 ms pass with only "other" present, so the result is empty.
    EXPECT_EQ(waiter.waitForLine(startsWith("done"), 0, deadlineIn(milliseconds(20))), "");
    waiter.close();
    EXPECT_TRUE(waiter.waitForClose(deadlineIn(milliseconds(0))));
    // Ended: no wait at all, however far the deadline.
    EXPECT_EQ(waiter.waitForLine(startsWith("done"), 0, Deadline::max()), "");
}

TEST(ErrorOf, TheTextOfTheNamedErrorOrNoError) {
    EXPECT_EQ(errorOf<std::runtime_error>([] { throw std::runtime_error("refused"); }), "refused");
    EXPECT_EQ(errorOf<std::runtime_error>([] {}), "no error");
    EXPECT_THROW(errorOf<std::runtime_error>([] { throw std::logic_error("other"); }), std::logic_error);
}

TEST(PollUntil, TrueOnceTheConditionHoldsFalseWhenTheDeadlinePassesWithoutIt) {
    int asked = 0;
    // The condition first holds on its third call, and the test expects no fourth call.
    EXPECT_TRUE(pollUntil([&] { return ++asked == 3; }, Deadline::max(), milliseconds(1)));
    EXPECT_EQ(asked, 3);
    asked = 0;
    // Even with a deadline that has already passed, the condition must be asked at least once.
    EXPECT_FALSE(pollUntil([&] { return ++asked < 0; }, deadlineIn(milliseconds(0))));
    EXPECT_GE(asked, 1);
}

}  // namespace
}  // namespace test_common
