#include "base64.h"

#include "protocol/param_records.h"

namespace quorvan_sim {

// The client's own record coding, so both ends read and write records alike.
std::string encodeBase64(const uint8_t* bytes, size_t length) { return quorvan_net::encodeRecord(bytes, length); }

std::string encodeBase64(const std::vector<uint8_t>& bytes) { return encodeBase64(bytes.data(), bytes.size()); }

std::optional<std::vector<uint8_t>> decodeBase64(const std::string& text) {
    if (text.size() % 4 != 0) return std::nullopt;
    size_t padding = 0;
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<uint8_t> out(text.size() / 4 * 3 - padding);
    if (!quorvan_net::decodeRecord(text, out.data(), out.size())) return std::nullopt;
    return out;
}

}  // namespace quorvan_sim
