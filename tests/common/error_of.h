#pragma once

#include <functional>
#include <string>

namespace test_common {

// The text of the E an action throws, or "no error"; anything else it throws goes on.
template <class E>
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace test_common
