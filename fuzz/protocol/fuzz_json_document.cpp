#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/json_value.h"

namespace {

using quorvan_net::JsonLimits;
using quorvan_net::JsonValue;

// Our own quoting of any accepted string must read back, however it grows.
constexpr JsonLimits kRoundTripLimits{16u << 20, 1};

size_t valuesIn(const JsonValue& value) {
    size_t n = 1;
    for (const auto& entry : value.members) n += valuesIn(entry.second);
    for (const auto& item : value.items) n += valuesIn(item);
    return n;
}

// Walks the tree through the accessors, as protocol code would.
void visit(const JsonValue& value, int depth) {
    if (depth > 9) std::abort();  // the reader's depth limit
    for (const auto& entry : value.members) {
        (void)quorvan_net::stringMember(value, entry.first);
        (void)quorvan_net::flagMember(value, entry.first);
        (void)quorvan_net::numberMember(value, entry.first);
        (void)quorvan_net::intMember(value, entry.first, 1);
        if (&quorvan_net::member(value, entry.first) != &entry.second) std::abort();
        visit(entry.second, depth + 1);
    }
    for (const auto& item : value.items) visit(item, depth + 1);
    if (value.kind == JsonValue::kString) {
        // Quoting and reading back gives the same text.
        JsonValue again;
        if (!quorvan_net::parseJsonDocument(quorvan_net::jsonQuote(value.text), again, kRoundTripLimits) ||
            again.text != value.text)
            std::abort();
    }
}

// Within the caps or refused as too large; an accepted tree holds at most the cap of values.
void checkCaps(const std::string& text, const JsonLimits& limits) {
    JsonValue value;
    const quorvan_net::JsonParse parse = quorvan_net::parseJsonDocument(text, value, limits);
    if (parse && (text.size() > limits.bytes || valuesIn(value) > limits.values)) std::abort();
    if (text.size() > limits.bytes && !parse.tooLarge()) std::abort();
    if (!parse && value.kind != JsonValue::kNull) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkCaps(text, quorvan_net::kDescriptionLimits);
    JsonValue value;
    if (quorvan_net::parseJsonDocument(text, value)) visit(value, 0);
    checkCaps(text, quorvan_net::kMessageLimits);
    (void)quorvan_net::intMember(value, "err", 1);
    (void)quorvan_net::stringMember(value, "type");
    return 0;
}
