#pragma once

// SDR++'s window mode without a display: an ImGui context with a built font atlas and no
// renderer, SmGui switched to window mode, and the selected source's menu drawn in one
// window. Catches what only the window mode runs: ImGui's own reads of input buffers and
// combo strings, and styles or item flags left pushed.

#include <gtest/gtest.h>

#include <string>

struct ImGuiContext;

namespace module_test {

class GuiWindow {
public:
    GuiWindow();
    ~GuiWindow();
    GuiWindow(const GuiWindow&) = delete;
    GuiWindow& operator=(const GuiWindow&) = delete;

    // One frame of the menu; fails when the menu left ImGui's stacks other than it found them.
    ::testing::AssertionResult frame();
    // One frame with the popup of the combo `id` (as drawn) open, so that every item is drawn.
    ::testing::AssertionResult frameWithComboOpen(const std::string& id);
    // Tab into the first text field of the menu, then type `text` into it, a frame per key.
    ::testing::AssertionResult typeIntoFirstField(const std::string& text);

private:
    ::testing::AssertionResult drawFrame(const std::string& comboToOpen);

    ImGuiContext* context_ = nullptr;
};

}  // namespace module_test
