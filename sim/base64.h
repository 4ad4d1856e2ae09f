#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvan_sim {

// Standard alphabet, "=" padding, no line breaks: the form parameter records travel in.
std::string encodeBase64(const uint8_t* bytes, size_t length);
std::string encodeBase64(const std::vector<uint8_t>& bytes);

// Strict decoding: wrong length, stray characters or non-zero padding bits give nothing.
std::optional<std::vector<uint8_t>> decodeBase64(const std::string& text);

}  // namespace quorvan_sim
