/*
 * Builds JSON text by hand. Object collects members as "key":value pairs in call order, and text()
 * wraps them in braces. array and numberArray join values already written as JSON. number() gives
 * each double its text, and strings pass through quorvan_net::jsonQuote. Keys are not compared, so
 * adding one twice writes it twice.
 */
#include "json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "protocol/json_value.h"

namespace tool_json {

std::string number(double value) {
    // JSON has no form for NaN or infinities, so they become null.
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    // Whole numbers (rates, frequencies) read best without an exponent.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
        return buffer;
    }
    // Otherwise the shortest round-trip form is used; 32 bytes hold the shortest text of any
    // double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

void Object::key(const std::string& name) {
    // A comma goes before every member but the first, and an empty body marks the first.
    if (!body_.empty()) body_ += ',';
    body_ += quorvan_net::jsonQuote(name);
    body_ += ':';
}

Object& Object::add(const std::string& name, const std::string& value) {
    key(name);
    body_ += quorvan_net::jsonQuote(value);
    return *this;
}

Object& Object::add(const std::string& name, const char* value) { return add(name, std::string(value)); }

Object& Object::add(const std::string& name, double value) {
    key(name);
    body_ += number(value);
    return *this;
}

Object& Object::add(const std::string& name, int value) {
    key(name);
    body_ += std::to_string(value);
    return *this;
}

// A separate overload, so 64-bit counts keep every digit instead of passing through double.
Object& Object::add(const std::string& name, uint64_t value) {
    key(name);
    body_ += std::to_string(value);
    return *this;
}

Object& Object::add(const std::string& name, bool value) {
    key(name);
    body_ += value ? "true" : "false";
    return *this;
}

// The text is appended unchanged, so the result is valid JSON only if it is.
Object& Object::addRaw(const std::string& name, const std::string& json) {
    key(name);
    body_ += json;
    return *this;
}

std::string array(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        // Commas go only between items; an empty list gives "[]".
        if (i) text += ',';
        text += items[i];
    }
    return text + "]";
}

std::string numberArray(const std::vector<double>& values) {
    std::vector<std::string> items;
    items.reserve(values.size());
    // Non-finite values become null, as number() writes them.
    for (double v : values) items.push_back(number(v));
    return array(items);
}

}  // namespace tool_json
