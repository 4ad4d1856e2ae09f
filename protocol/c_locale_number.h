#pragma once

#include <string>

namespace quorvan_net {

// strtod as in the "C" locale: a host may set LC_NUMERIC to a locale whose decimal
// separator is a comma, and protocol numbers must not change with it.
double cLocaleStrtod(const char* text, char** end);

// snprintf of one double with a printf format such as "%g", its decimal separator
// always ".". The format must not ask for digit grouping.
std::string cLocaleFormat(const char* format, double value);

}  // namespace quorvan_net
