#pragma once

// A draw list from SDR++'s server read as the widgets a remote user sees: each widget's
// step, its arguments in the order SmGui records them, and whether it is greyed out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sdrpp_wire.h"

namespace sdrpp_remote {

// SmGui's draw steps (gui/smgui.h).
enum class Step : uint8_t {
    FillWidth = 0x00,
    SameLine = 0x01,
    BeginDisabled = 0x02,
    EndDisabled = 0x03,
    Combo = 0x80,
    Button = 0x81,
    Columns = 0x82,
    NextColumn = 0x83,
    RadioButton = 0x84,
    BeginGroup = 0x85,
    EndGroup = 0x86,
    LeftLabel = 0x87,
    SliderInt = 0x88,
    SliderFloatWithSteps = 0x89,
    InputInt = 0x8a,
    Checkbox = 0x8b,
    SliderFloat = 0x8c,
    InputText = 0x8d,
    Text = 0x8e,
    TextColored = 0x8f,
    OpenPopup = 0x90,
    BeginPopup = 0x91,
    EndPopup = 0x92,
    BeginTable = 0x93,
    EndTable = 0x94,
    TableNextRow = 0x95,
    TableSetColumnIndex = 0x96,
    SetNextItemWidth = 0x97,
};

struct Widget {
    Step step = Step::Text;
    bool forceSync = false;
    bool disabled = false;  // inside BeginDisabled ... EndDisabled
    std::vector<Element> args;

    // The label a user acts on: the whole text the server compares ("Connect##_tag_name").
    std::string id() const;
    // The part of the id after "##" (stable while the visible part changes), else "".
    std::string tag() const;
    // The visible part of the id, or the text of Text, TextColored and LeftLabel.
    std::string text() const;
    // Combo: the items; InputText: the buffer; Checkbox: the flag; Combo, SliderInt and
    // InputInt: the value.
    std::vector<std::string> items() const;
    std::string textValue() const;
    bool boolValue() const;
    int intValue() const;
    // TextColored: red, green, blue, alpha.
    std::array<float, 4> colour() const;
};

class Menu {
public:
    // Decodes a draw list's bytes; each step's arguments must have SmGui's types.
    bool parse(const uint8_t* data, size_t size, std::string& error);

    const std::vector<Widget>& widgets() const { return widgets_; }
    // The first widget whose tag is `tag`, or nullptr.
    const Widget* byTag(const std::string& tag) const;
    // The first Text or TextColored line that contains `part`, or nullptr.
    const Widget* lineWith(const std::string& part) const;
    // Every Text and TextColored line, in order.
    std::vector<std::string> lines() const;
    // A readable dump, one widget a line, for failure messages.
    std::string describe() const;

private:
    std::vector<Widget> widgets_;
};

}  // namespace sdrpp_remote
