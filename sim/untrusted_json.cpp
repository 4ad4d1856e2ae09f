/*
 * Reads members of a client's JSON message without trusting their type. Each helper looks the key
 * up once and turns a missing member, or one of the wrong kind, into a fallback, so nlohmann::json
 * never throws a type error here. Both recordOf overloads share one template that base64-decodes
 * into a fixed-size array.
 */
#include "untrusted_json.h"

#include <algorithm>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base64.h"

namespace quorvan_sim {

using nlohmann::json;

int64_t intOf(const json& object, const char* key, int64_t fallback) {
    auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (it->is_number_integer()) return it->get<int64_t>();
    if (it->is_number_float()) {
        // Keeps the conversion inside int64's range.
        const double d = it->get<double>();
        // Written as a negated test so NaN, for which every comparison is false, also takes the
        // fallback.
        if (!(d > -9.2e18 && d < 9.2e18)) return fallback;
        return int64_t(d);
    }
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    return fallback;
}

std::string stringOf(const json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double numberOf(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number()) return it->get<double>();
    // strtod reads a leading number and ignores the rest: "12.5k" gives 12.5, and "k12" gives 0.
    if (it->is_string()) return std::strtod(it->get<std::string>().c_str(), nullptr);
    return 0;
}

namespace {

template <size_t N>
bool decodeRecord(const json& object, const char* key, std::array<uint8_t, N>& record, bool& present) {
    present = false;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    auto bytes = decodeBase64(it->get<std::string>());
    // record is only written when the decoded size is exactly N, so a malformed member leaves it
    // as it was.
    if (!bytes || bytes->size() != N) return false;
    std::copy(bytes->begin(), bytes->end(), record.begin());
    present = true;
    return true;
}

}  // namespace

bool recordOf(const json& object, const char* key, DeviceRecord& record, bool& present) {
    return decodeRecord(object, key, record, present);
}

bool recordOf(const json& object, const char* key, TunerRecord& record, bool& present) {
    return decodeRecord(object, key, record, present);
}

}  // namespace quorvan_sim
