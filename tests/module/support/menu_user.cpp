/*
 * Acts as a remote user of the selected menu. draw records one showSelectedMenu call with SmGui
 * into a MenuFrame and keeps it as last_. Each action draws a fresh frame and looks the widget up
 * by stem. It fails when the widget is missing, of another kind or greyed; otherwise it injects
 * the value with SmGui::setDiff for one unrecorded frame, clears the diff and records a new frame.
 * waitFor redraws at about the window's pace until a predicate holds or the time limit passes.
 */
#include "menu_user.h"

#include <thread>

#include <signal_path/signal_path.h>

namespace module_test {

namespace {

// About the pace at which SDR++ draws its window.
constexpr std::chrono::milliseconds kFramePause{15};

// Only the type is set; the other fields start zeroed, and each caller sets the one it uses.
SmGui::DrawListElem valueOf(SmGui::DrawListElemType type) {
    SmGui::DrawListElem e{};
    e.type = type;
    return e;
}

}  // namespace

MenuFrame MenuUser::draw() {
    SmGui::DrawList list;
    // The recording brackets exactly one draw of the menu.
    SmGui::startRecord(&list);
    sigpath::sourceManager.showSelectedMenu();
    SmGui::stopRecord();
    last_ = MenuFrame(list, instance_);
    return last_;
}

// As SDR++'s server applies a remote user's action: one unrecorded frame with the action,
// then a recorded frame without it (else a button would fire on every frame).
::testing::AssertionResult MenuUser::act(const std::string& stem, SmGui::DrawStep step, SmGui::DrawListElem value) {
    // A fresh frame, so the checks use the menu as it is now rather than last_.
    const MenuFrame before = draw();
    const Widget* w = before.find(stem);
    if (w == nullptr) return ::testing::AssertionFailure() << "no widget " << stem << " in\n" << before.describe();
    if (w->step != step) return ::testing::AssertionFailure() << stem << " is another kind of widget in\n" << before.describe();
    if (w->disabled) return ::testing::AssertionFailure() << stem << " is greyed out in\n" << before.describe();
    // The diff is keyed by the full drawn id, label included, as the host matches widgets.
    SmGui::setDiff(w->id, value);
    sigpath::sourceManager.showSelectedMenu();
    SmGui::setDiff("", valueOf(SmGui::DRAW_LIST_ELEM_TYPE_DRAW_STEP));
    // The recorded result is not returned; it stays in last_.
    draw();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult MenuUser::click(const std::string& stem) {
    return act(stem, SmGui::DRAW_STEP_BUTTON, valueOf(SmGui::DRAW_LIST_ELEM_TYPE_BOOL));
}

::testing::AssertionResult MenuUser::type(const std::string& stem, const std::string& text) {
    SmGui::DrawListElem v = valueOf(SmGui::DRAW_LIST_ELEM_TYPE_STRING);
    v.str = text;
    return act(stem, SmGui::DRAW_STEP_INPUT_TEXT, v);
}

::testing::AssertionResult MenuUser::choose(const std::string& stem, int index) {
    SmGui::DrawListElem v = valueOf(SmGui::DRAW_LIST_ELEM_TYPE_INT);
    v.i = index;
    return act(stem, SmGui::DRAW_STEP_COMBO, v);
}

::testing::AssertionResult MenuUser::choose(const std::string& stem, const std::string& item) {
    // The index comes from a fresh frame, and the first entry equal to `item` wins; choose(int)
    // then draws again before acting.
    const MenuFrame frame = draw();
    const Widget* w = frame.find(stem);
    if (w == nullptr) return ::testing::AssertionFailure() << "no widget " << stem << " in\n" << frame.describe();
    for (size_t i = 0; i < w->items.size(); ++i)
        if (w->items[i] == item) return choose(stem, int(i));
    return ::testing::AssertionFailure() << "no entry \"" << item << "\" in " << stem << " of\n" << frame.describe();
}

::testing::AssertionResult MenuUser::slide(const std::string& stem, int value) {
    SmGui::DrawListElem v = valueOf(SmGui::DRAW_LIST_ELEM_TYPE_INT);
    v.i = value;
    return act(stem, SmGui::DRAW_STEP_SLIDER_INT, v);
}

::testing::AssertionResult MenuUser::check(const std::string& stem, bool checked) {
    SmGui::DrawListElem v = valueOf(SmGui::DRAW_LIST_ELEM_TYPE_BOOL);
    v.b = checked;
    return act(stem, SmGui::DRAW_STEP_CHECKBOX, v);
}

::testing::AssertionResult MenuUser::waitFor(const std::string& what, const std::function<bool(const MenuFrame&)>& done,
                                             std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Every attempt draws, so last_ is the frame shown when the wait fails.
        if (done(draw())) return ::testing::AssertionSuccess();
        // The deadline is checked after an attempt, so at least one frame is drawn even with a
        // zero limit.
        if (std::chrono::steady_clock::now() >= deadline)
            return ::testing::AssertionFailure() << "the menu never showed " << what << "; last frame:\n"
                                                 << last_.describe();
        std::this_thread::sleep_for(kFramePause);
    }
}

::testing::AssertionResult MenuUser::waitForLine(const std::string& text, std::chrono::milliseconds limit) {
    // The lambda holds `text` by reference, and waitFor uses it only within this call.
    return waitFor("the line \"" + text + "\"", [&](const MenuFrame& f) { return f.hasLine(text); }, limit);
}

}  // namespace module_test
