#pragma once

#include <map>
#include <string>
#include <vector>

namespace quorvan_net {

// One JSON value of a protocol text; never filled means null.
struct JsonValue {
    enum Kind { kNull = 0, kBoolean = 1, kNumber = 2, kString = 3, kObject = 4, kArray = 5 };

    int kind = kNull;
    double number = 0.0;  // also 1.0/0.0 for booleans
    std::string text;
    std::map<std::string, JsonValue> members;
    std::vector<JsonValue> items;
};

// true when the whole text is one value surrounded only by whitespace.
bool parseJsonDocument(const std::string& text, JsonValue& out);

// Accessors never fail: a missing or mistyped member gives the neutral value.
const JsonValue& member(const JsonValue& object, const std::string& key);
std::string stringMember(const JsonValue& object, const std::string& key);
bool flagMember(const JsonValue& object, const std::string& key);
double numberMember(const JsonValue& object, const std::string& key);
int intMember(const JsonValue& object, const std::string& key, int defaultValue);
// The number of a boolean or number value (an array element, say); 0.0 for other kinds.
double numberOf(const JsonValue& value);

// The text as a JSON string literal, quotation marks included.
std::string jsonQuote(const std::string& text);

}  // namespace quorvan_net
