#pragma once

// The colours of the menu's coloured lines.

#include <imgui.h>

namespace quorvan_ui {

inline const ImVec4 kRed{1.0f, 0.4f, 0.4f, 1.0f};
inline const ImVec4 kAmber{1.0f, 0.7f, 0.3f, 1.0f};
inline const ImVec4 kGreen{0.3f, 1.0f, 0.3f, 1.0f};

}  // namespace quorvan_ui
