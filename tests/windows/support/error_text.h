#pragma once

#include <functional>
#include <string>

#include "net/net_error.h"

namespace win_test {

// The text of the transport error an action throws, or "no error".
inline std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const quorvan_net::NetError& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace win_test
