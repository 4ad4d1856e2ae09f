/*
 * Turns certificate-verification outcomes into the phrases shown to the user.
 * problemsFromVerifyFlags maps mbedTLS flag bits onto TrustProblems fields and passes the
 * remaining bits to verifyFailureText; trustReasonText then joins the fields that are set, in a
 * fixed order. The pin-mismatch phrase is only defined here, for callers to put in front of a
 * reason.
 */
#include "net/trust_reason.h"

#include <cstdio>
#include <vector>

#include "net/mbedtls_compat.h"

namespace quorvan_net {

const char* const kSelfSignedText = "self-signed";
const char* const kUnknownAuthorityText = "issued by an unknown or untrusted authority";
const char* const kOtherHostText = "issued for a different host name";
const char* const kExpiredText = "expired";
const char* const kNotYetValidText = "not yet valid";
const char* const kRevokedText = "revoked";
const char* const kPinMismatchText = "the certificate does not match the pinned fingerprint";

std::string trustReasonText(const TrustProblems& problems, bool selfIssued) {
    std::vector<std::string> parts;
    // selfIssued changes only the wording of an untrusted issuer; it adds no cause by itself.
    if (problems.untrustedIssuer) parts.emplace_back(selfIssued ? kSelfSignedText : kUnknownAuthorityText);
    if (problems.nameMismatch) parts.emplace_back(kOtherHostText);
    if (problems.expired) parts.emplace_back(kExpiredText);
    if (problems.notYetValid) parts.emplace_back(kNotYetValidText);
    if (problems.revoked) parts.emplace_back(kRevokedText);
    if (!problems.other.empty()) parts.push_back(problems.other);
    std::string text;
    // Example: untrustedIssuer and expired set, with selfIssued true, give "self-signed; expired".
    for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
    return text;
}

TrustProblems problemsFromVerifyFlags(uint32_t flags) {
    TrustProblems problems;
    problems.untrustedIssuer = (flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED) != 0;
    problems.nameMismatch = (flags & MBEDTLS_X509_BADCERT_CN_MISMATCH) != 0;
    problems.expired = (flags & MBEDTLS_X509_BADCERT_EXPIRED) != 0;
    problems.notYetValid = (flags & MBEDTLS_X509_BADCERT_FUTURE) != 0;
    problems.revoked = (flags & MBEDTLS_X509_BADCERT_REVOKED) != 0;
    // Bits that have a phrase of ours are removed before the rest go to mbedTLS's text, so no
    // cause is named twice.
    const uint32_t named = MBEDTLS_X509_BADCERT_NOT_TRUSTED | MBEDTLS_X509_BADCERT_CN_MISMATCH |
                           MBEDTLS_X509_BADCERT_EXPIRED | MBEDTLS_X509_BADCERT_FUTURE | MBEDTLS_X509_BADCERT_REVOKED;
    problems.other = verifyFailureText(flags & ~named);
    return problems;
}

std::string verifyFailureText(uint32_t flags) {
    if (flags == 0) return "";
    char buffer[2048];
    // An empty prefix for each line; a negative length from mbedTLS leaves the text empty, and the
    // fallback below covers it.
    int length = mbedtls_x509_crt_verify_info(buffer, sizeof buffer, "", flags);
    std::string text = length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
    for (char& c : text) {
        // Example: "a\nb\n" loses its trailing line feed, then reads "a;b", with no space after
        // the ';'.
        if (c == '\n') c = ';';
    }
    // A failure must never read as no reason at all, which would mean trusted.
    if (text.empty()) {
        char fallback[64];
        // Flags are printed as eight hex digits, so the text can never be empty.
        std::snprintf(fallback, sizeof fallback, "verification failed (flags 0x%08lX)", static_cast<unsigned long>(flags));
        text = fallback;
    }
    return text;
}

}  // namespace quorvan_net
