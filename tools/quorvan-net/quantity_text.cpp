/*
 * Parses option text strictly: the whole string must be the number, plus at most one suffix for a
 * quantity, with no leading blank and no value outside the range.
 */
#include "quantity_text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tool_text {

bool parseQuantity(const std::string& text, double& value) {
    // strtod and strtol skip leading white space themselves, so " 5" is refused here instead.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    // Cleared first, so ERANGE reflects this call only; an overflow or underflow is refused.
    errno = 0;
    double parsed = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || errno == ERANGE) return false;
    const std::string suffix(end);
    if (suffix == "k" || suffix == "K")
        parsed *= 1e3;
    else if (suffix == "M")
        parsed *= 1e6;
    else if (suffix == "G")
        parsed *= 1e9;
    else if (!suffix.empty())
        return false;
    // Catches "inf" and "nan", and a suffix that pushes a finite value to infinity, such as
    // "1e305G".
    if (!std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

bool parseInt(const std::string& text, int minimum, int maximum, int& value) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Compared as a long before the narrowing, so the int conversion is exact.
    if (*end != '\0' || errno == ERANGE || parsed < minimum || parsed > maximum) return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace tool_text
