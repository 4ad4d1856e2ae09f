#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/json_value.h"

namespace {

// Walks the tree through the accessors, as protocol code would.
void visit(const quorvan_net::JsonValue& value, int depth) {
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
    if (value.kind == quorvan_net::JsonValue::kString) {
        // Quoting and reading back gives the same text.
        quorvan_net::JsonValue again;
        if (!quorvan_net::parseJsonDocument(quorvan_net::jsonQuote(value.text), again) || again.text != value.text)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    quorvan_net::JsonValue value;
    if (quorvan_net::parseJsonDocument(text, value)) visit(value, 0);
    (void)quorvan_net::intMember(value, "err", 1);
    (void)quorvan_net::stringMember(value, "type");
    return 0;
}
