#include "protocol/c_locale_number.h"

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <locale.h>
#include <stdlib.h>

namespace quorvan_net {

#if defined(__MINGW32__) && !defined(_UCRT)
namespace {

// msvcrt's _strtod_l reads no hexadecimal, "inf" or "nan"; MinGW's own strtod does, but with
// the current locale's point. So the number's text is handed to it with that point instead.
double mingwCStrtod(const char* text, char** end) {
    const char* point = std::localeconv()->decimal_point;
    if (!point || !*point || std::strcmp(point, ".") == 0) return std::strtod(text, end);
    std::string local;
    std::vector<size_t> from;  // from[i]: where local[i] came from in text
    size_t i = 0;
    while (std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    auto numberChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || (c && std::strchr("+-.()_", c)); };
    for (; numberChar(text[i]); ++i) {
        const std::string piece = text[i] == '.' ? std::string(point) : std::string(1, text[i]);
        local += piece;
        from.insert(from.end(), piece.size(), i);
    }
    char* localEnd = nullptr;
    const double value = std::strtod(local.c_str(), &localEnd);
    const size_t used = static_cast<size_t>(localEnd - local.c_str());
    if (end) *end = const_cast<char*>(used == 0 ? text : text + from[used - 1] + 1);
    return value;
}

}  // namespace
#endif

double cLocaleStrtod(const char* text, char** end) {
#if defined(__MINGW32__) && !defined(_UCRT)
    return mingwCStrtod(text, end);
#elif defined(_WIN32)
    static const _locale_t cLocale = _create_locale(LC_NUMERIC, "C");
    if (cLocale) return _strtod_l(text, end, cLocale);
#else
    static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    if (cLocale) return strtod_l(text, end, cLocale);
#endif
    return strtod(text, end);  // only when the C locale could not be made (out of memory)
}

std::string cLocaleFormat(const char* format, double value) {
    char buffer[400];  // "%f" of the largest double has 309 digits
    std::snprintf(buffer, sizeof buffer, format, value);
    std::string text = buffer;
    // The point may be several bytes long in some locales.
    const char* point = std::localeconv()->decimal_point;
    if (point && std::strcmp(point, ".") != 0 && *point) {
        const size_t at = text.find(point);
        if (at != std::string::npos) text.replace(at, std::strlen(point), ".");
    }
    return text;
}

}  // namespace quorvan_net
