/*
 * Builds args::Option entries that bind a command-line name to a variable. flag takes no value and
 * sets its bool. Every other maker goes through value, which wraps a reader of one string into the
 * table's char** form. Options hold their variables by reference, so each variable must outlive
 * the table that parses into it.
 */
#include "args/options.h"

#include <utility>

namespace args {

Option flag(std::string name, bool& into) {
    // The assignment yields true, so a flag never refuses.
    return {std::move(name), 0, [&into](char**) { return into = true; }};
}

Option value(std::string name, std::function<bool(const char*)> take) {
    // values[0] is the one string that follows the name, because valueCount is 1.
    return {std::move(name), 1, [take = std::move(take)](char** values) { return take(values[0]); }};
}

Option text(std::string name, std::string& into) {
    return value(std::move(name), [&into](const char* v) {
        into = v;
        return true;
    });
}

Option path(std::string name, std::string& into) {
    return value(std::move(name), [&into](const char* v) {
        into = v;
        return !into.empty();
    });
}

Option number(std::string name, double minimum, double maximum, double& into) {
    return value(std::move(name), [minimum, maximum, &into](const char* v) { return readNumber(v, minimum, maximum, into); });
}

Option quantity(std::string name, double& into) {
    return value(std::move(name), [&into](const char* v) { return readQuantity(v, into); });
}

Option positive(std::string name, double& into) {
    return value(std::move(name), [&into](const char* v) { return readPositive(v, into); });
}

Option frameCount(std::string name, uint64_t& into) {
    return value(std::move(name), [&into](const char* v) { return readFrameCount(v, into); });
}

}  // namespace args
