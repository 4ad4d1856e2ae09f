#include "link_scrub.h"

#include <cstring>

namespace link_argument {

void scrub(char* argument) {
    char* start = std::strpbrk(argument, "?#");
    if (!start) return;
    // Zero bytes, not stars: the token's length is not shown either.
    std::memset(start, 0, std::strlen(start));
}

args::Operands scrubbedSingle(std::string& into, const std::string& what) {
    const args::Operands single = args::single(into, what);
    const auto take = [single](char* argument, std::string& error) {
        const bool taken = single.take(argument, error);
        scrub(argument);
        return taken;
    };
    return {take, single.dashAllowed};
}

}  // namespace link_argument
