#pragma once

#include <gtest/gtest.h>

#include <string>

// One row of a table of decoding cases: a failure with its reason text, or success
// with the expected values.
template <class Values>
void expectOutcome(bool ok, const std::string& reason, const char* expectedReason, const Values& out,
                   const Values& expected) {
    if (expectedReason) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(reason, expectedReason);
    } else {
        ASSERT_TRUE(ok) << reason;
        EXPECT_EQ(out, expected);
    }
}
