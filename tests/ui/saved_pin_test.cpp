/*
 * Tests checkSavedPin, which keeps a well-formed certificate pin, or no pin, unchanged and without
 * a log line. Any malformed pin is replaced by an empty one and reported in one log line that
 * names the server address.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/saved_pin.h"

namespace quorvan_ui {
namespace {

// 32 lower-case hex pairs joined by ':', 95 characters: the only shape the check accepts.
const char kPin[] = "0a:1b:2c:3d:4e:5f:60:71:82:93:a4:b5:c6:d7:e8:f9:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff";

TEST(SavedPin, AWellFormedPinIsUsedAndNoneIsNoPin) {
    for (const std::string& saved : {std::string(kPin), std::string()}) {
        const SavedPin checked = checkSavedPin(saved, "https://10.0.0.2:8443");
        EXPECT_EQ(checked.pin, saved);
        EXPECT_EQ(checked.logLine, "");
    }
}

TEST(SavedPin, AMalformedPinIsDroppedWithALogLine) {
    std::string upper = kPin;
    upper[1] = 'A';
    // The four inputs are not hex, one upper-case letter, the right length with no colons, and a
    // valid pin with a trailing space. All four are rejected the same way.
    for (const std::string& saved : {std::string("zz"), upper, std::string(95, '0'), std::string(kPin) + " "}) {
        const SavedPin checked = checkSavedPin(saved, "https://10.0.0.2:8443");
        EXPECT_EQ(checked.pin, "") << saved;
        EXPECT_EQ(checked.logLine,
                  "Quorvan Net: ignoring the certificate pin saved for https://10.0.0.2:8443: it is not a SHA-256 "
                  "fingerprint (32 lower-case hex pairs joined by ':')")
            << saved;
    }
}

}  // namespace
}  // namespace quorvan_ui
