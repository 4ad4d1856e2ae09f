#pragma once

// A command's options as a table: each one's name, how many values follow it and what
// takes them. The makers below bind an option to the variable it fills.

#include <cstdint>
#include <functional>
#include <string>

#include "args/number_text.h"

namespace args {

struct Option {
    std::string name;    // "--rate", "-o"
    int valueCount = 1;  // 0 for a flag
    // Takes the option's values; false for a value it cannot use.
    std::function<bool(char** values)> take;
    // The form a refused value should have had, named in the error; "" for "not a valid value".
    std::string expected = {};
};

Option flag(std::string name, bool& into);
// Any text, also an empty one.
Option text(std::string name, std::string& into);
// A file name: not empty.
Option path(std::string name, std::string& into);
Option number(std::string name, double minimum, double maximum, double& into);
Option quantity(std::string name, double& into);
// Rates, frequencies and seconds.
Option positive(std::string name, double& into);
Option frameCount(std::string name, uint64_t& into);
// One value the command reads itself.
Option value(std::string name, std::function<bool(const char*)> take);

template <typename Whole>
Option whole(std::string name, Whole minimum, Whole maximum, Whole& into) {
    return value(std::move(name), [minimum, maximum, &into](const char* v) { return readWhole(v, minimum, maximum, into); });
}

}  // namespace args
