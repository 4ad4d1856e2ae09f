/*
 * Decodes a byte draw list recorded by SmGui into a flat list of widgets and answers questions
 * about it. Menu::parse reads one step element at a time, looks up its shape in a table, then
 * reads exactly the arguments the shape's letters name and checks each one's type. It also tracks
 * BeginDisabled nesting, so each widget knows whether it is greyed out. Widget's accessors pick
 * arguments by fixed position, which holds only because parse has already matched the argument
 * types.
 */
#include "menu_widgets.h"

#include <cstdio>
#include <sstream>

namespace sdrpp_remote {

namespace {

// What follows each step, as SmGui records it: s string, i int, f float, b bool.
struct StepShape {
    // The step byte this entry describes; shapeOf matches on it.
    Step step;
    // Printed by describe and used in parse errors.
    const char* name;
    // One letter per argument, in order; the string's length is the number of arguments read.
    const char* args;
    bool hasId;  // the first argument is the widget's label
};

// Steps missing from this table make parse fail with "no draw step".
constexpr StepShape kShapes[] = {
    {Step::FillWidth, "FillWidth", "", false},
    {Step::SameLine, "SameLine", "", false},
    {Step::BeginDisabled, "BeginDisabled", "", false},
    {Step::EndDisabled, "EndDisabled", "", false},
    {Step::Combo, "Combo", "sisi", true},
    {Step::Button, "Button", "sff", true},
    {Step::Columns, "Columns", "isb", false},
    {Step::NextColumn, "NextColumn", "", false},
    {Step::RadioButton, "RadioButton", "sb", true},
    {Step::BeginGroup, "BeginGroup", "", false},
    {Step::EndGroup, "EndGroup", "", false},
    {Step::LeftLabel, "LeftLabel", "s", false},
    {Step::SliderInt, "SliderInt", "siiiii", true},
    {Step::SliderFloatWithSteps, "SliderFloatWithSteps", "sffffi", true},
    {Step::InputInt, "InputInt", "siiii", true},
    {Step::Checkbox, "Checkbox", "sb", true},
    {Step::SliderFloat, "SliderFloat", "sfffii", true},
    {Step::InputText, "InputText", "ssii", true},
    {Step::Text, "Text", "s", false},
    {Step::TextColored, "TextColored", "ffffs", false},
    {Step::OpenPopup, "OpenPopup", "si", false},
    {Step::BeginPopup, "BeginPopup", "si", false},
    {Step::EndPopup, "EndPopup", "", false},
    {Step::BeginTable, "BeginTable", "siifff", false},
    {Step::EndTable, "EndTable", "", false},
    {Step::TableNextRow, "TableNextRow", "if", false},
    {Step::TableSetColumnIndex, "TableSetColumnIndex", "i", false},
    {Step::SetNextItemWidth, "SetNextItemWidth", "f", false},
};

// Linear search over the table; returns nullptr for a byte that is not a known step.
const StepShape* shapeOf(uint8_t step) {
    for (const StepShape& s : kShapes)
        if (uint8_t(s.step) == step) return &s;
    return nullptr;
}

ElementType typeOf(char letter) {
    switch (letter) {
        case 's': return ElementType::String;
        case 'i': return ElementType::Int;
        case 'f': return ElementType::Float;
        // Only 'b' reaches here from the table, since all its letters are s, i, f or b.
        default: return ElementType::Bool;
    }
}

// Reads the arguments of `shape` into `widget`.
bool readArgs(const uint8_t* data, size_t size, size_t& pos, const StepShape& shape, Widget& widget, std::string& error) {
    // Each letter consumes exactly one element, so "sisi" reads four elements: label, int, string,
    // int.
    for (const char* a = shape.args; *a; ++a) {
        Element e;
        if (!readElement(data, size, pos, e, error)) return false;
        if (e.type != typeOf(*a)) {
            // `pos` is already past the offending element, so the byte named is the one just after
            // it.
            error = std::string(shape.name) + " argument of the wrong type before byte " + std::to_string(pos);
            return false;
        }
        widget.args.push_back(std::move(e));
    }
    return true;
}

}  // namespace

std::string Widget::id() const {
    const StepShape* shape = shapeOf(uint8_t(step));
    // For steps without a label, such as Text, the id is empty rather than their text.
    return shape && shape->hasId ? args[0].str : std::string();
}

std::string Widget::tag() const {
    const std::string label = id();
    const size_t hashes = label.find("##");
    // "Connect##_tag_name" gives "_tag_name"; a label without "##" gives "".
    return hashes == std::string::npos ? std::string() : label.substr(hashes + 2);
}

std::string Widget::text() const {
    // For these steps the text is the first argument, not an id.
    if (step == Step::Text || step == Step::LeftLabel) return args[0].str;
    // TextColored's layout is "ffffs", so the text follows the four colour floats.
    if (step == Step::TextColored) return args[4].str;
    const std::string label = id();
    // find returns npos when there is no "##", and substr(0, npos) keeps the whole label.
    return label.substr(0, label.find("##"));
}

std::vector<std::string> Widget::items() const {
    std::vector<std::string> out;
    if (step != Step::Combo) return out;
    // Each item ends with a NUL; the list ends where an item would be empty.
    const std::string& packed = args[2].str;
    size_t start = 0;
    // "AM\0FM\0\0" gives ["AM", "FM"]: the loop stops at the empty item after FM.
    while (start < packed.size() && packed[start] != '\0') {
        const size_t end = packed.find('\0', start);
        // A last item with no NUL after it is still taken whole.
        out.push_back(packed.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

std::string Widget::textValue() const { return step == Step::InputText ? args[1].str : std::string(); }

bool Widget::boolValue() const { return (step == Step::Checkbox || step == Step::RadioButton) && args[1].b; }

int Widget::intValue() const {
    const bool hasInt = step == Step::Combo || step == Step::SliderInt || step == Step::InputInt;
    // The second argument holds the value for all three steps: the index for Combo, the number for
    // the others.
    return hasInt ? args[1].i : 0;
}

std::array<float, 4> Widget::colour() const {
    if (step != Step::TextColored) return {0, 0, 0, 0};
    return {args[0].f, args[1].f, args[2].f, args[3].f};
}

// The previous widgets are dropped first, so after a failure the menu holds only what was decoded
// before the error.
bool Menu::parse(const uint8_t* data, size_t size, std::string& error) {
    widgets_.clear();
    int depth = 0;
    for (size_t pos = 0; pos < size;) {
        Element head;
        if (!readElement(data, size, pos, head, error)) return false;
        // Every step must begin with a Step element; any other element type here means the bytes
        // are out of step.
        const StepShape* shape = head.type == ElementType::Step ? shapeOf(head.step) : nullptr;
        if (!shape) {
            error = "no draw step before byte " + std::to_string(pos);
            return false;
        }
        // Incremented before `disabled` is set, so BeginDisabled itself is marked disabled, while
        // EndDisabled, decremented first, is not.
        if (shape->step == Step::BeginDisabled) ++depth;
        // The short-circuit means depth changes only when the step is EndDisabled.
        if (shape->step == Step::EndDisabled && --depth < 0) {
            error = "EndDisabled without BeginDisabled";
            return false;
        }
        Widget w;
        w.step = shape->step;
        w.forceSync = head.forceSync;
        w.disabled = depth > 0;
        if (!readArgs(data, size, pos, *shape, w, error)) return false;
        widgets_.push_back(std::move(w));
    }
    // Every BeginDisabled must be closed by the end of the list.
    if (depth != 0) {
        error = "BeginDisabled left open";
        return false;
    }
    return true;
}

const Widget* Menu::byTag(const std::string& tag) const {
    for (const Widget& w : widgets_)
        if (w.tag() == tag) return &w;
    return nullptr;
}

const Widget* Menu::lineWith(const std::string& part) const {
    for (const Widget& w : widgets_)
        if ((w.step == Step::Text || w.step == Step::TextColored) && w.text().find(part) != std::string::npos) return &w;
    return nullptr;
}

std::vector<std::string> Menu::lines() const {
    std::vector<std::string> out;
    for (const Widget& w : widgets_)
        if (w.step == Step::Text || w.step == Step::TextColored) out.push_back(w.text());
    return out;
}

std::string Menu::describe() const {
    std::ostringstream out;
    for (const Widget& w : widgets_) {
        const StepShape* shape = shapeOf(uint8_t(w.step));
        // Every widget comes from parse with a step taken from the table, so shapeOf finds its
        // shape here.
        out << "  " << (w.disabled ? "(disabled) " : "") << shape->name;
        if (!w.id().empty()) out << " \"" << w.id() << "\"";
        if (w.step == Step::Text || w.step == Step::TextColored || w.step == Step::LeftLabel) out << " \"" << w.text() << "\"";
        if (w.step == Step::TextColored) {
            const std::array<float, 4> c = w.colour();
            out << " rgba(" << c[0] << ", " << c[1] << ", " << c[2] << ", " << c[3] << ")";
        }
        if (w.step == Step::Combo) {
            out << " index " << w.intValue() << " of [";
            for (const std::string& item : w.items()) out << " \"" << item << "\"";
            out << " ]";
        }
        if (w.step == Step::InputText) out << " = \"" << w.textValue() << "\"";
        if (w.step == Step::Checkbox) out << " = " << (w.boolValue() ? "on" : "off");
        if (w.step == Step::SliderInt || w.step == Step::InputInt) out << " = " << w.intValue();
        out << "\n";
    }
    return out.str();
}

}  // namespace sdrpp_remote
