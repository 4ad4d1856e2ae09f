/*
 * Drives the selected source's menu through a real ImGui context that has no renderer, one frame
 * at a time, and reports each frame as a gtest assertion. The constructor builds the context and
 * font atlas and calls SmGui::init(false). The destructor calls SmGui::init(true) again before
 * destroying the context. Every public call goes through drawFrame. drawFrame opens one fixed
 * window and can force a combo's popup open first. It then compares ImGui's stacks before and
 * after showSelectedMenu and fails if they differ or if the forced popup was not drawn.
 * typeIntoFirstField feeds keyboard events into that loop, with one frame after each event.
 */
#include "gui_window.h"

#include <gui/smgui.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <signal_path/signal_path.h>

namespace module_test {

namespace {

// The stacks a menu may push onto but must pop again.
struct StackSizes {
    // The ids count is the current window's ID stack, so now() is only meaningful while a window
    // is begun.
    int colours, styleVars, fonts, itemFlags, groups, popups, ids;

    // Precondition: a frame and a window are begun, because CurrentWindow is dereferenced.
    static StackSizes now() {
        const ImGuiContext& g = *GImGui;
        return {g.ColorStack.Size,     g.StyleVarStack.Size,   g.FontStack.Size, g.ItemFlagsStack.Size,
                g.GroupStack.Size,     g.BeginPopupStack.Size, g.CurrentWindow->IDStack.Size};
    }
    bool operator==(const StackSizes& o) const {
        return colours == o.colours && styleVars == o.styleVars && fonts == o.fonts && itemFlags == o.itemFlags &&
               groups == o.groups && popups == o.popups && ids == o.ids;
    }
};

::testing::AssertionResult describeImbalance(const StackSizes& a, const StackSizes& b) {
    // Reports each stack's size before and after the menu, so the failure shows which push lacks
    // its pop.
    return ::testing::AssertionFailure() << "the menu left ImGui's stacks changed (before -> after): colours "
                                         << a.colours << "->" << b.colours << ", style vars " << a.styleVars << "->"
                                         << b.styleVars << ", item flags " << a.itemFlags << "->" << b.itemFlags
                                         << ", groups " << a.groups << "->" << b.groups << ", popups " << a.popups
                                         << "->" << b.popups << ", ids " << a.ids << "->" << b.ids;
}

// True when the popup was begun in this frame, its items drawn.
bool popupWasDrawn(ImGuiID popup) {
    // A popup counts as drawn only when it is in the open stack and its window exists and was
    // begun this frame.
    for (const ImGuiPopupData& p : GImGui->OpenPopupStack)
        if (p.PopupId == popup && p.Window != nullptr && p.Window->Active) return true;
    return false;
}

}  // namespace

GuiWindow::GuiWindow() {
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 1024);
    io.DeltaTime = 1.0f / 60;
    // No ini file, so no window layout is loaded or saved between runs.
    io.IniFilename = nullptr;
    // Keyboard navigation lets Tab move focus into the menu's first field, which
    // typeIntoFirstField relies on.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    // The atlas must be built before NewFrame. The pixels are discarded because nothing is
    // rendered.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    SmGui::init(false);
}

GuiWindow::~GuiWindow() {
    // Restores server mode, so that later tests recording draw lists are unaffected.
    SmGui::init(true);
    ImGui::DestroyContext(context_);
}

::testing::AssertionResult GuiWindow::drawFrame(const std::string& comboToOpen) {
    // The same position, size and focus each frame keep the layout stable and let Tab navigation
    // land in this window.
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 1000));
    ImGui::SetNextWindowFocus();
    ImGui::Begin("Source");
    // The id BeginCombo gives the popup of a combo with this label in this window.
    const ImGuiID popup = comboToOpen.empty() ? 0 : ImHashStr("##ComboPopup", 0, ImGui::GetID(comboToOpen.c_str()));
    // The popup is opened before the menu draws, so its BeginCombo finds it open and draws every
    // item.
    if (popup != 0) ImGui::OpenPopupEx(popup);
    // Taken after Begin and the popup opening, so only the menu's own pushes and pops count.
    const StackSizes before = StackSizes::now();
    sigpath::sourceManager.showSelectedMenu();
    const StackSizes after = StackSizes::now();
    // Checked before End, while the popup's window still reports this frame's state.
    const bool popupDrawn = popup == 0 || popupWasDrawn(popup);
    ImGui::End();
    ImGui::EndFrame();
    ImGui::Render();
    // The frame is ended and rendered before any failure returns, so the next NewFrame always
    // follows a complete frame.
    if (!(before == after)) return describeImbalance(before, after);
    if (!popupDrawn) return ::testing::AssertionFailure() << "the popup of " << comboToOpen << " was not drawn";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult GuiWindow::frame() { return drawFrame(""); }

::testing::AssertionResult GuiWindow::frameWithComboOpen(const std::string& id) { return drawFrame(id); }

::testing::AssertionResult GuiWindow::typeIntoFirstField(const std::string& text) {
    ImGuiIO& io = ImGui::GetIO();
    // Press and release go in separate frames, so ImGui sees a full key stroke as it would from a
    // real keyboard.
    io.AddKeyEvent(ImGuiKey_Tab, true);
    if (auto r = frame(); !r) return r;
    io.AddKeyEvent(ImGuiKey_Tab, false);
    if (auto r = frame(); !r) return r;
    for (char c : text) {
        // The cast keeps bytes above 127 from becoming negative and then huge code points.
        io.AddInputCharacter(static_cast<unsigned char>(c));
        if (auto r = frame(); !r) return r;
    }
    // One more frame after the last character, so the menu draws once with all the typed text in
    // place.
    return frame();
}

}  // namespace module_test
