#include "protocol/c_locale_number.h"

#include <clocale>
#include <cstdio>
#include <cstring>

#include <locale.h>
#include <stdlib.h>

namespace quorvan_net {

double cLocaleStrtod(const char* text, char** end) {
#ifdef _WIN32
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
