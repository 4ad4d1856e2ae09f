#pragma once

// A link's access token is a secret, yet programs print, show and save what a find returns.
// Find results therefore carry an opaque reference instead, valid in this process only,
// which opening the device turns back into the token.

#include <string>

namespace quorvan_soapy {

inline constexpr const char* kTokenRefKey = "token_ref";

// The reference for `token` (the same token always gets the same one); "" for no token.
std::string tokenRef(const std::string& token);
// The token behind `ref`; "" when this process never gave that reference.
std::string tokenOfRef(const std::string& ref);

}  // namespace quorvan_soapy
