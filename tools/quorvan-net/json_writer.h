#pragma once

// The tool's one way to write JSON: objects built member by member, in the order given.

#include <cstdint>
#include <string>
#include <vector>

namespace tool_json {

// Shortest text that reads back as the same double; null for NaN and infinities.
std::string number(double value);

class Object {
public:
    Object& add(const std::string& key, const std::string& value);
    Object& add(const std::string& key, const char* value);
    Object& add(const std::string& key, double value);
    Object& add(const std::string& key, int value);
    Object& add(const std::string& key, uint64_t value);
    Object& add(const std::string& key, bool value);
    // `json` must already be JSON text (an object or array written with this file).
    Object& addRaw(const std::string& key, const std::string& json);

    std::string text() const { return "{" + body_ + "}"; }

private:
    void key(const std::string& name);
    std::string body_;
};

// An array of values that are already JSON text.
std::string array(const std::vector<std::string>& items);
std::string numberArray(const std::vector<double>& values);

}  // namespace tool_json
