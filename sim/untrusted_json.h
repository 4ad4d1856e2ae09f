#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "device_records.h"

namespace quorvan_sim {

// Members of a client's message, read without trusting their kind or range: a missing or
// unusable member gives the fallback.
int64_t intOf(const nlohmann::json& object, const char* key, int64_t fallback);
std::string stringOf(const nlohmann::json& object, const char* key);
// Numbers, or strings that start with one; 0 otherwise.
double numberOf(const nlohmann::json& object, const char* key);

// A parameter record in base64. True when the member is absent, null or a record of the
// right size (present tells which); false when it is malformed.
bool recordOf(const nlohmann::json& object, const char* key, DeviceRecord& record, bool& present);
bool recordOf(const nlohmann::json& object, const char* key, TunerRecord& record, bool& present);

}  // namespace quorvan_sim
