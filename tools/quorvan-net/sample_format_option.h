#pragma once

// --format for the commands that write samples.

#include <string>

#include "args/options.h"
#include "sample_format.h"

namespace sample_format {

inline args::Option option(Format& into) {
    args::Option o = args::value("--format", [&into](const char* value) { return parse(value, into); });
    o.expected = "one of " + choices();
    return o;
}

}  // namespace sample_format
