#pragma once

// A remote user of the selected source's menu: draws it frame after frame in server mode,
// acts on widgets the way SDR++'s server applies a remote user's action (one frame with the
// widget's new value or press), and waits for the menu to show something.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "menu_frame.h"

namespace module_test {

// Every wait of these tests ends after this long, so that a failure never hangs.
inline constexpr std::chrono::milliseconds kMenuWait{30000};

class MenuUser {
public:
    explicit MenuUser(std::string instance) : instance_(std::move(instance)) {}

    // Records one frame of the selected source's menu. Frames are copies, so a frame kept
    // by a test stays as it was while later frames are drawn.
    MenuFrame draw();
    MenuFrame last() const { return last_; }

    // Each acts for one frame on the widget whose identifier is `stem` plus the instance
    // name, as a user can: it fails when the widget is missing or greyed out.
    ::testing::AssertionResult click(const std::string& stem);
    ::testing::AssertionResult type(const std::string& stem, const std::string& text);
    ::testing::AssertionResult choose(const std::string& stem, int index);
    // The combo entry with exactly this text.
    ::testing::AssertionResult choose(const std::string& stem, const std::string& item);
    ::testing::AssertionResult slide(const std::string& stem, int value);
    ::testing::AssertionResult check(const std::string& stem, bool checked);

    // Draws frames until `done` holds for one; fails with the last frame after `limit`.
    ::testing::AssertionResult waitFor(const std::string& what, const std::function<bool(const MenuFrame&)>& done,
                                       std::chrono::milliseconds limit = kMenuWait);
    ::testing::AssertionResult waitForLine(const std::string& text, std::chrono::milliseconds limit = kMenuWait);

private:
    ::testing::AssertionResult act(const std::string& stem, SmGui::DrawStep step, SmGui::DrawListElem value);

    std::string instance_;
    MenuFrame last_;
};

}  // namespace module_test
