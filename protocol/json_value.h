#pragma once

#include <cstddef>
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

// What one document may hold; the reader refuses more before it builds the tree. Each value
// costs about 120 bytes as a node, more than its text, so the count is capped with the size.
struct JsonLimits {
    std::size_t bytes;
    std::size_t values;
};

// The simulator's largest texts: the device list of its five receivers (923 bytes, 78 values,
// about 16 values a receiver), a reply with both tuner records (773 bytes, 9 values), the
// RTL-SDR's gain list (219 bytes, 36 values); its description is 123 bytes of 5 values.
// Messages get room for a list of some 250 receivers (about 70 times the largest seen),
// the description for a long endpoint and many more members; the worst document within
// either cap still takes at most about a megabyte to hold.
inline constexpr JsonLimits kMessageLimits{64u << 10, 4096};
inline constexpr JsonLimits kDescriptionLimits{16u << 10, 512};

enum class JsonOutcome { kParsed, kMalformed, kTooLarge };

// The reader's verdict: true only for a parsed document.
struct JsonParse {
    JsonOutcome outcome = JsonOutcome::kMalformed;
    explicit operator bool() const { return outcome == JsonOutcome::kParsed; }
    bool tooLarge() const { return outcome == JsonOutcome::kTooLarge; }
};

// Parsed when the whole text is one value surrounded only by whitespace, within the limits;
// too large as soon as the text or its values pass them (`out` is then null).
JsonParse parseJsonDocument(const std::string& text, JsonValue& out, const JsonLimits& limits = kMessageLimits);

// "TEXT is too large: N bytes (at most B bytes and V values)", for the refusal of a peer's text.
std::string jsonTooLargeText(const std::string& what, std::size_t bytes, const JsonLimits& limits);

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
