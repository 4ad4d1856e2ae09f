/*
 * Reads numbers from argument text strictly: no leading blank, and nothing left over except a
 * quantity's k, K, M or G suffix. Values out of range, infinite or not a number are refused, and
 * the output is written only on success. readWhole and readLeadingNumber wrap strtoll and strtod;
 * readPositive and readFrameCount build on readQuantity.
 */
#include "args/number_text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace args {

namespace {

// strtoll and strtod would skip leading blanks; the tool takes none anywhere.
bool startsWithTheNumber(const std::string& text) {
    return !text.empty() && !std::isspace(static_cast<unsigned char>(text[0]));
}

// The number at the start of `text`, and what follows it.
bool readLeadingNumber(const std::string& text, double& value, std::string& rest) {
    if (!startsWithTheNumber(text)) return false;
    char* end = nullptr;
    // strtod only sets errno on error, so it is cleared first to tell a stale ERANGE from a new
    // one.
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || errno == ERANGE) return false;
    value = parsed;
    rest = text.substr(static_cast<size_t>(end - text.c_str()));
    return true;
}

}  // namespace

bool readWhole(const std::string& text, long long minimum, long long maximum, long long& value) {
    if (!startsWithTheNumber(text)) return false;
    char* end = nullptr;
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be used: "12x" stops at x and is refused.
    if (end != text.c_str() + text.size() || errno == ERANGE || parsed < minimum || parsed > maximum) return false;
    value = parsed;
    return true;
}

bool readNumber(const std::string& text, double minimum, double maximum, double& value) {
    double parsed = 0;
    std::string rest;
    if (!readLeadingNumber(text, parsed, rest) || !rest.empty()) return false;
    // strtod accepts inf and nan, which this check refuses.
    if (!std::isfinite(parsed) || parsed < minimum || parsed > maximum) return false;
    value = parsed;
    return true;
}

bool readQuantity(const std::string& text, double& value) {
    double parsed = 0;
    std::string suffix;
    if (!readLeadingNumber(text, parsed, suffix)) return false;
    if (suffix == "k" || suffix == "K")
        parsed *= 1e3;
    else if (suffix == "M")
        parsed *= 1e6;
    else if (suffix == "G")
        parsed *= 1e9;
    else if (!suffix.empty())
        return false;
    // Scaling can overflow, e.g. 1e300G becomes infinite and is refused.
    if (!std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

bool readPositive(const std::string& text, double& value) {
    double parsed = 0;
    if (!readQuantity(text, parsed) || parsed <= 0) return false;
    value = parsed;
    return true;
}

bool readFrameCount(const std::string& text, uint64_t& frames) {
    double value = 0;
    // Suffixes are allowed, so 1.5k gives 1500, but 2.5 is not whole and fails.
    if (!readQuantity(text, value) || value < 1 || value > 1e15 || value != std::floor(value)) return false;
    frames = static_cast<uint64_t>(value);
    return true;
}

}  // namespace args
