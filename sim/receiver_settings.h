#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "hub_state.h"

namespace quorvan_sim {

// The checks of an "Init" and an "Update" from the controller. A refused call changes
// nothing and says why in error.

// Takes the rate from "dev" and the tuning from the tuner's record ("a" or "b").
bool applyInit(Receiver& r, int tuner, const nlohmann::json& message, std::string& error);

struct AppliedUpdate {
    uint32_t reason = 0;
    TunerSettings now;  // the tuner's settings afterwards
};
// Applies only the fields the "reason" bits name.
bool applyUpdate(Receiver& r, const nlohmann::json& message, AppliedUpdate& applied, std::string& error);

}  // namespace quorvan_sim
