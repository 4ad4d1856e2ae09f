#pragma once

// Numbers as the tool reads them from its arguments and control lines: the whole text and
// nothing around it (no blanks), in the "C" locale, which the tool never changes.

#include <cstdint>
#include <string>

namespace args {

// A whole decimal number in [minimum, maximum].
bool readWhole(const std::string& text, long long minimum, long long maximum, long long& value);

template <typename Whole>
bool readWhole(const std::string& text, Whole minimum, Whole maximum, Whole& value) {
    long long wide = 0;
    if (!readWhole(text, static_cast<long long>(minimum), static_cast<long long>(maximum), wide)) return false;
    value = static_cast<Whole>(wide);
    return true;
}

// A finite number in [minimum, maximum] ("0.25", "-1e-3").
bool readNumber(const std::string& text, double minimum, double maximum, double& value);

// A finite number with an optional k, M or G suffix ("100.2M", "250k", "2e6").
bool readQuantity(const std::string& text, double& value);

// A rate, a frequency or a time in seconds: a quantity above 0.
bool readPositive(const std::string& text, double& value);

// A number of frames: a whole quantity from 1 to 10^15 ("20000", "1e6", "2M").
bool readFrameCount(const std::string& text, uint64_t& frames);

}  // namespace args
