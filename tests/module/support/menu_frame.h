#pragma once

// One menu frame as a remote SDR++ user receives it: the host's recorded draw list decoded
// into widgets, with what each shows and whether it is greyed out.

#include <array>
#include <string>
#include <vector>

#include <gui/smgui.h>

namespace module_test {

using Colour = std::array<float, 4>;

// The menu's three line colours.
inline constexpr Colour kRed{1.0f, 0.4f, 0.4f, 1.0f};
inline constexpr Colour kAmber{1.0f, 0.7f, 0.3f, 1.0f};
inline constexpr Colour kGreen{0.3f, 1.0f, 0.3f, 1.0f};

struct Widget {
    SmGui::DrawStep step = SmGui::DRAW_STEP_TEXT;
    std::string id;                  // as drawn: the label with its "##" identifier
    std::string label;               // the visible part before "##"
    std::string key;                 // the identifier from "##" on; empty when there is none
    std::string text;                // Text, TextColored, LeftLabel; an InputText's buffer
    int value = 0;                   // Combo index, SliderInt value
    bool checked = false;            // Checkbox
    std::vector<std::string> items;  // Combo
    int min = 0, max = 0;            // SliderInt range
    int format = 0, flags = 0;       // SliderInt format and flags, InputText flags
    int size = 0;                    // InputText buffer size; Combo popup height
    bool coloured = false;
    Colour colour{};
    bool disabled = false;           // inside BeginDisabled ... EndDisabled
    bool forceSync = false;
    bool fillWidth = false;          // FillWidth came just before it
    bool sameLine = false;           // SameLine came just before it

    bool isLine() const { return step == SmGui::DRAW_STEP_TEXT || step == SmGui::DRAW_STEP_TEXT_COLORED; }
    bool hasColour(const Colour& c) const { return coloured && colour == c; }
};

class MenuFrame {
public:
    MenuFrame() = default;
    MenuFrame(const SmGui::DrawList& list, std::string instance);

    const std::vector<Widget>& widgets() const { return widgets_; }
    // The host's own check of the list, and every BeginDisabled closed in order.
    bool wellFormed() const { return validated_ && disabledBalanced_; }

    // The widget whose identifier is `stem` followed by the instance name, or null.
    const Widget* find(const std::string& stem) const;
    // The first Text or TextColored line with exactly this text, or null.
    const Widget* line(const std::string& text) const;
    // The first such line starting with `prefix`, or null.
    const Widget* lineStarting(const std::string& prefix) const;
    // The LeftLabel with this text, or null.
    const Widget* leftLabel(const std::string& text) const;
    bool hasLine(const std::string& text) const { return line(text) != nullptr; }
    // Every Text and TextColored line, in order.
    std::vector<std::string> lines() const;
    // The lines drawn in this colour, in order.
    std::vector<std::string> linesIn(const Colour& colour) const;
    // Index of a widget in the frame, -1 when absent; for checks of order.
    int indexOf(const Widget* w) const;

    // One row per widget, for failure messages.
    std::string describe() const;

private:
    std::string instance_;
    std::vector<Widget> widgets_;
    bool validated_ = false;
    bool disabledBalanced_ = true;
};

}  // namespace module_test
