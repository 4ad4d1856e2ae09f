#pragma once

#include <cstdint>
#include <string>

namespace quorvan_net {

// Why a certificate is not trusted, as causes the user can act on; every platform's
// verifier is mapped to these so that the words are the same everywhere.
struct TrustProblems {
    bool untrustedIssuer = false;  // no trusted authority vouches for it
    bool nameMismatch = false;
    bool expired = false;
    bool notYetValid = false;
    bool revoked = false;
    std::string other;  // whatever else the verifier said, in its own words

    bool any() const { return untrustedIssuer || nameMismatch || expired || notYetValid || revoked || !other.empty(); }
};

// The phrases, most important first.
extern const char* const kSelfSignedText;
extern const char* const kUnknownAuthorityText;
extern const char* const kOtherHostText;
extern const char* const kExpiredText;
extern const char* const kNotYetValidText;
extern const char* const kRevokedText;
extern const char* const kPinMismatchText;

// The causes joined by "; ", most important first; "" when there is none. An untrusted
// issuer reads as self-signed when the certificate issued itself.
std::string trustReasonText(const TrustProblems& problems, bool selfIssued);

// mbedTLS's verification flags as causes; flags with no phrase of ours keep mbedTLS's text.
TrustProblems problemsFromVerifyFlags(uint32_t flags);

// mbedTLS's verification text as one line: trailing blanks gone, line feeds as ';'.
std::string verifyFailureText(uint32_t flags);

}  // namespace quorvan_net
