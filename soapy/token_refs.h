#pragma once

// A link's access token is a secret, yet programs print, show and save what a find returns.
// Find results therefore carry an opaque reference instead, valid in this process only and
// only for the server it was made for, which opening the device turns back into the token.

#include <string>

namespace quorvan_soapy {

inline constexpr const char* kTokenRefKey = "token_ref";

// The reference for `token` on the server whose linkText is `server` (the same pair always
// gets the same one): 128 random bits as 32 hex digits; "" for no token.
std::string tokenRef(const std::string& token, const std::string& server);
// The token behind `ref` when this process made it for `server`; "" otherwise.
std::string tokenOfRef(const std::string& ref, const std::string& server);

}  // namespace quorvan_soapy
