/*
 * Decodes one recorded SmGui draw list into a flat list of Widgets in draw order. The list is a
 * sequence of draw-step elements, each followed by its argument elements. The constructor first
 * runs the host's own validation and keeps no widgets when it fails. It then walks the list step
 * by step: FillWidth, SameLine and the disabled brackets become flags on later widgets, and the
 * other steps are decoded into Widgets. The query methods scan those widgets in order by
 * identifier key, text or colour, and describe prints them for failure messages.
 */
#include "menu_frame.h"

#include <cstdio>
#include <sstream>

namespace module_test {

namespace {

using Elem = SmGui::DrawListElem;

// The step's arguments: the elements up to the next step.
std::vector<const Elem*> argumentsAt(const std::vector<Elem>& elements, size_t& i) {
    // Advances i past the arguments, so the caller's loop resumes at the next step.
    std::vector<const Elem*> args;
    while (i < elements.size() && elements[i].type != SmGui::DRAW_LIST_ELEM_TYPE_DRAW_STEP) args.push_back(&elements[i++]);
    return args;
}

// The host sends combo items as each item's text and NUL, without the list's final NUL.
std::vector<std::string> comboItems(const std::string& packed) {
    std::vector<std::string> items;
    size_t start = 0;
    // "A\0B\0" and "A\0B" both give A and B, an empty string gives no items, and "\0" gives one
    // empty item.
    while (start < packed.size()) {
        const size_t end = packed.find('\0', start);
        if (end == std::string::npos) {
            items.push_back(packed.substr(start));
            break;
        }
        items.push_back(packed.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

void setId(Widget& w, const std::string& id) {
    w.id = id;
    // "Rate##rate_X" gives label "Rate" and key "##rate_X"; "Start" gives label "Start" and an
    // empty key.
    const size_t hashes = id.find("##");
    w.label = id.substr(0, hashes);
    w.key = hashes == std::string::npos ? std::string() : id.substr(hashes);
}

// Fills the widget from its step's arguments; false for a step this menu never draws.
bool decode(Widget& w, const std::vector<const Elem*>& a) {
    // The argument order of each case follows how the host records that step; at() throws when
    // fewer arguments arrived.
    switch (w.step) {
        case SmGui::DRAW_STEP_COMBO:
            setId(w, a.at(0)->str);
            w.value = a.at(1)->i;
            w.items = comboItems(a.at(2)->str);
            w.size = a.at(3)->i;
            return true;
        case SmGui::DRAW_STEP_BUTTON:
            setId(w, a.at(0)->str);
            return true;
        case SmGui::DRAW_STEP_SLIDER_INT:
            setId(w, a.at(0)->str);
            w.value = a.at(1)->i;
            w.min = a.at(2)->i;
            w.max = a.at(3)->i;
            w.format = a.at(4)->i;
            w.flags = a.at(5)->i;
            return true;
        case SmGui::DRAW_STEP_CHECKBOX:
            setId(w, a.at(0)->str);
            w.checked = a.at(1)->b;
            return true;
        case SmGui::DRAW_STEP_INPUT_TEXT:
            setId(w, a.at(0)->str);
            w.text = a.at(1)->str;
            w.size = a.at(2)->i;
            w.flags = a.at(3)->i;
            return true;
        case SmGui::DRAW_STEP_TEXT:
        case SmGui::DRAW_STEP_LEFT_LABEL:
            w.text = a.at(0)->str;
            return true;
        case SmGui::DRAW_STEP_TEXT_COLORED:
            w.coloured = true;
            // Four floats, red, green, blue and alpha, come before the text.
            for (size_t k = 0; k < 4; ++k) w.colour[k] = a.at(k)->f;
            w.text = a.at(4)->str;
            return true;
        // Rejected steps produce no widget.
        default:
            return false;
    }
}

const char* stepName(SmGui::DrawStep step) {
    switch (step) {
        case SmGui::DRAW_STEP_COMBO: return "Combo";
        case SmGui::DRAW_STEP_BUTTON: return "Button";
        case SmGui::DRAW_STEP_SLIDER_INT: return "SliderInt";
        case SmGui::DRAW_STEP_CHECKBOX: return "Checkbox";
        case SmGui::DRAW_STEP_INPUT_TEXT: return "InputText";
        case SmGui::DRAW_STEP_TEXT: return "Text";
        case SmGui::DRAW_STEP_TEXT_COLORED: return "TextColored";
        case SmGui::DRAW_STEP_LEFT_LABEL: return "LeftLabel";
        default: return "other";
    }
}

}  // namespace

MenuFrame::MenuFrame(const SmGui::DrawList& list, std::string instance) : instance_(std::move(instance)) {
    // Validation runs on a copy, leaving the caller's list as it was.
    validated_ = SmGui::DrawList(list).validate();
    if (!validated_) return;
    const std::vector<Elem>& e = list.elements;
    // The count of open BeginDisabled; any widget drawn while it is above zero is marked greyed.
    int depth = 0;
    bool fill = false, same = false;
    for (size_t i = 0; i < e.size();) {
        const Elem& step = e[i++];
        const std::vector<const Elem*> args = argumentsAt(e, i);
        switch (step.step) {
            // Layout steps only set state for what follows and make no widget.
            case SmGui::DRAW_STEP_FILL_WIDTH: fill = true; continue;
            case SmGui::DRAW_STEP_SAME_LINE: same = true; continue;
            case SmGui::DRAW_STEP_BEGIN_DISABLED: ++depth; continue;
            case SmGui::DRAW_STEP_END_DISABLED:
                // An unmatched EndDisabled marks the frame ill-formed; depth stays negative, so
                // following widgets are not greyed.
                if (--depth < 0) disabledBalanced_ = false;
                continue;
            default: break;
        }
        Widget w;
        w.step = step.step;
        w.forceSync = step.forceSync;
        w.disabled = depth > 0;
        w.fillWidth = fill;
        w.sameLine = same;
        // Each flag applies to the single next non-layout step and is cleared even when decode
        // rejects that step.
        fill = same = false;
        if (decode(w, args)) widgets_.push_back(std::move(w));
    }
    // A BeginDisabled never closed by the end of the list.
    if (depth != 0) disabledBalanced_ = false;
}

const Widget* MenuFrame::find(const std::string& stem) const {
    // The stem must carry the "##" itself: stem "##rate_" with instance X matches the key
    // "##rate_X".
    const std::string key = stem + instance_;
    for (const Widget& w : widgets_)
        if (!w.key.empty() && w.key == key) return &w;
    return nullptr;
}

const Widget* MenuFrame::line(const std::string& text) const {
    for (const Widget& w : widgets_)
        if (w.isLine() && w.text == text) return &w;
    return nullptr;
}

const Widget* MenuFrame::lineStarting(const std::string& prefix) const {
    for (const Widget& w : widgets_)
        if (w.isLine() && w.text.compare(0, prefix.size(), prefix) == 0) return &w;
    return nullptr;
}

const Widget* MenuFrame::leftLabel(const std::string& text) const {
    for (const Widget& w : widgets_)
        if (w.step == SmGui::DRAW_STEP_LEFT_LABEL && w.text == text) return &w;
    return nullptr;
}

std::vector<std::string> MenuFrame::lines() const {
    std::vector<std::string> texts;
    for (const Widget& w : widgets_)
        if (w.isLine()) texts.push_back(w.text);
    return texts;
}

std::vector<std::string> MenuFrame::linesIn(const Colour& colour) const {
    std::vector<std::string> texts;
    for (const Widget& w : widgets_)
        if (w.hasColour(colour)) texts.push_back(w.text);
    return texts;
}

int MenuFrame::indexOf(const Widget* w) const {
    // Only a pointer into this frame's widgets has an index; one from another frame gives -1.
    if (w == nullptr || widgets_.empty() || w < &widgets_.front() || w > &widgets_.back()) return -1;
    return int(w - &widgets_.front());
}

std::string MenuFrame::describe() const {
    if (!validated_) return "(a draw list the host rejects)\n";
    std::ostringstream out;
    for (const Widget& w : widgets_) {
        out << (w.disabled ? "  [grey] " : "  ") << stepName(w.step) << ' ';
        if (!w.id.empty()) out << '"' << w.id << "\" ";
        if (!w.text.empty()) out << '"' << w.text << "\" ";
        if (w.coloured) {
            // Four values of the form 0.00 fit easily; snprintf truncates rather than overflow.
            char rgba[64];
            std::snprintf(rgba, sizeof rgba, "rgba(%.2f,%.2f,%.2f,%.2f) ", double(w.colour[0]), double(w.colour[1]),
                          double(w.colour[2]), double(w.colour[3]));
            out << rgba;
        }
        if (w.step == SmGui::DRAW_STEP_COMBO || w.step == SmGui::DRAW_STEP_SLIDER_INT) out << "value=" << w.value << ' ';
        if (w.step == SmGui::DRAW_STEP_CHECKBOX) out << (w.checked ? "checked " : "unchecked ");
        for (const std::string& item : w.items) out << "| " << item << ' ';
        out << '\n';
    }
    if (!disabledBalanced_) out << "  (BeginDisabled and EndDisabled do not pair)\n";
    return out.str();
}

}  // namespace module_test
