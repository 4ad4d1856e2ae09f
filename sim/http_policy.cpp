/*
 * Registers console commands that change the shared HTTP fault policy while serving. The numeric
 * commands come from one table, each entry giving a range, a validity check and the HttpPolicy
 * member it writes through a pointer to member. Every write holds the policy mutex, which the
 * readers also take to copy the fields.
 */
#include "http_policy.h"

#include "console_commands.h"

namespace quorvan_sim {

namespace {

bool anyNumber(int) { return true; }
bool offOrRedirect(int n) { return n == 0 || n == 301 || n == 302 || n == 307 || n == 308; }

// A command that sets one number of the policy; its answer repeats the argument.
struct PolicyNumber {
    const char* name;
    int lo, hi;
    const char* expected;
    int HttpPolicy::*field;
    bool (*valid)(int);
    const char* offWord;  // also read as 0; may be null
};

// A static table, so the lambdas below can keep references to its entries for as long as the
// console holds them.
const PolicyNumber kNumbers[] = {
    {"http-status", 0, 599, "0 or a status from 100 to 599", &HttpPolicy::status, anyNumber, nullptr},
    {"redirect", 0, 308, "301, 302, 307, 308 or off", &HttpPolicy::redirectCode, offOrRedirect, "off"},
    {"upgrade-delay", 0, 600000, "milliseconds expected", &HttpPolicy::upgradeDelayMs, anyNumber, nullptr},
    {"fragment", 0, 1 << 24, "a frame size in bytes (0: off)", &HttpPolicy::fragmentBytes, anyNumber, nullptr},
};

}  // namespace

void HttpPolicy::addCommands(ConsoleCommands& console) {
    for (const PolicyNumber& c : kNumbers) {
        console.add(c.name, [this, &c](const ConsoleLine& line) {
            // With an offWord, "redirect off" is parsed as 0, and the answer then reads "ok
            // redirect 0".
            const std::string arg = c.offWord && line.rest == c.offWord ? "0" : line.rest;
            int n = 0;
            // The range check runs before the validity check: redirect 303 lies inside 0..308 but
            // offOrRedirect rejects it.
            if (!parseWholeNumber(arg, c.lo, c.hi, n) || !c.valid(n))
                return "error " + line.name + ": " + c.expected;
            std::lock_guard<std::mutex> lock(mutex);
            this->*c.field = n;
            return "ok " + line.name + " " + arg;
        });
    }
    console.add("http-body", [this](const ConsoleLine& line) {
        std::lock_guard<std::mutex> lock(mutex);
        body = line.rest;
        return std::string("ok http-body");
    });
}

}  // namespace quorvan_sim
