#pragma once

#include <string>

namespace quorvan_net {

// How a certificate fingerprint is written, for texts that ask for one.
extern const char* const kFingerprintForm;

// Whether `text` is a fingerprint as a certificate error gives it (and pins must be):
// 32 lower-case hex pairs joined by ':', 95 characters.
bool isFingerprintText(const std::string& text);

}  // namespace quorvan_net
