#pragma once

// A JSON document a test wrote itself: a parse failure is the test's own fault, reported with
// the text.

#include <gtest/gtest.h>

#include <string>

#include "protocol/json_value.h"

namespace protocol_test {

inline quorvan_net::JsonValue parsed(const std::string& text,
                                     const quorvan_net::JsonLimits& limits = quorvan_net::kMessageLimits) {
    quorvan_net::JsonValue value;
    EXPECT_TRUE(quorvan_net::parseJsonDocument(text, value, limits)) << text;
    return value;
}

}  // namespace protocol_test
