#pragma once

#include <string>

namespace tool_text {

// A finite decimal number with an optional k, M or G suffix ("100.2M", "250k", "2e6").
bool parseQuantity(const std::string& text, double& value);

// A whole decimal number in [minimum, maximum].
bool parseInt(const std::string& text, int minimum, int maximum, int& value);

}  // namespace tool_text
