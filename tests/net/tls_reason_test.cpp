// The words of a trust decision, and the forms they depend on: which cause comes first,
// what a pin must look like, and which hosts are IP literals. No sockets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/fingerprint_text.h"
#include "net/ip_literal.h"
#include "net/mbedtls_compat.h"
#include "net/trust_reason.h"

namespace quorvan_net {
namespace {

// One row: the verify flags given to problemsFromVerifyFlags, whether the certificate issued
// itself, and the exact text expected.
struct FlagsCase {
    const char* name;
    uint32_t flags;
    bool selfIssued;
    const char* reason;
};

TEST(TrustReason, MostImportantCauseComesFirst) {
    const uint32_t notTrusted = MBEDTLS_X509_BADCERT_NOT_TRUSTED;
    const uint32_t mismatch = MBEDTLS_X509_BADCERT_CN_MISMATCH;
    const uint32_t expired = MBEDTLS_X509_BADCERT_EXPIRED;
    const uint32_t future = MBEDTLS_X509_BADCERT_FUTURE;
    // The rows fix the order of causes: self-signed or unknown authority, then host name, then the
    // validity dates, joined by "; " however the flags were combined. The last row shows that
    // selfIssued alone adds nothing without the not-trusted flag.
    const FlagsCase cases[] = {
        {"nothing wrong", 0, false, ""},
        {"self-signed", notTrusted, true, "self-signed"},
        {"unknown CA", notTrusted, false, "issued by an unknown or untrusted authority"},
        {"name mismatch", mismatch, false, "issued for a different host name"},
        {"expired", expired, false, "expired"},
        {"not yet valid", future, false, "not yet valid"},
        {"revoked", MBEDTLS_X509_BADCERT_REVOKED, false, "revoked"},
        {"self-signed for another name", notTrusted | mismatch, true, "self-signed; issued for a different host name"},
        {"unknown CA, another name, expired", expired | mismatch | notTrusted, false,
         "issued by an unknown or untrusted authority; issued for a different host name; expired"},
        {"another name, not yet valid", future | mismatch, false, "issued for a different host name; not yet valid"},
        {"self-issued but trusted, another name", mismatch, true, "issued for a different host name"},
    };
    for (const FlagsCase& c : cases) {
        EXPECT_EQ(trustReasonText(problemsFromVerifyFlags(c.flags), c.selfIssued), c.reason) << c.name;
    }
}

// A flag with no phrase of its own falls back to the library's text, and that text comes after any
// known phrases.
TEST(TrustReason, FlagsWithoutAPhraseKeepTheLibrarysWordsLast) {
    const uint32_t badKey = MBEDTLS_X509_BADCERT_BAD_KEY;
    const std::string own = verifyFailureText(badKey);
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(trustReasonText(problemsFromVerifyFlags(badKey), false), own);
    EXPECT_EQ(trustReasonText(problemsFromVerifyFlags(badKey | MBEDTLS_X509_BADCERT_EXPIRED), false), "expired; " + own);
}

TEST(TrustReason, AnyFlagGivesAReasonHoweverManyThereAre) {
    // Too many texts for the library's buffer, or bits it has no text for: still a reason,
    // since an empty one would mean trusted.
    for (uint32_t flags : {0xffffffffu, 0x315f6130u, 0x80000000u}) {
        // Checked on the raw library text as well as on the final reason.
        EXPECT_FALSE(verifyFailureText(flags).empty()) << flags;
        EXPECT_FALSE(trustReasonText(problemsFromVerifyFlags(flags), false).empty()) << flags;
    }
}

// Problems reported by another verifier as free text go after the standard phrases.
TEST(TrustReason, ProblemsFromAnyVerifierUseTheSameWords) {
    TrustProblems problems;
    EXPECT_FALSE(problems.any());
    problems.notYetValid = true;
    problems.other = "Windows error 0x800B0110";
    EXPECT_TRUE(problems.any());
    EXPECT_EQ(trustReasonText(problems, false), "not yet valid; Windows error 0x800B0110");
}

// Several library messages are joined into one line with ';' between them, with no separator at
// the end, and no flags gives an empty text.
TEST(TrustReason, SeveralLibraryReasonsBecomeOneLine) {
    std::string text = verifyFailureText(MBEDTLS_X509_BADCERT_NOT_TRUSTED | MBEDTLS_X509_BADCERT_CN_MISMATCH);
    EXPECT_NE(text.find(';'), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), ';');
    EXPECT_NE(text.back(), ' ');
    EXPECT_EQ(verifyFailureText(0), "");
}

// Thirty-two bytes as lowercase hex pairs joined by colons: 32 × 2 + 31 = 95 characters.
const char kGoodPin[] =
    "0a:1b:2c:3d:4e:5f:60:71:82:93:a4:b5:c6:d7:e8:f9:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff";

// Each bad form differs from the good one in a single way: letter case, separators, length, an
// extra character, or a leading space.
TEST(FingerprintText, OnlyTheExactFormIsAPin) {
    const std::string good = kGoodPin;
    ASSERT_EQ(good.size(), 95u);
    EXPECT_TRUE(isFingerprintText(good));
    std::string upper = good;
    upper[1] = 'A';
    std::string noColons;
    for (char c : good)
        if (c != ':') noColons.push_back(c);
    std::string dashes = good;
    dashes[2] = '-';
    std::string notHex = good;
    notHex[0] = 'g';
    const std::string bad[] = {"", "zz", upper, noColons, dashes, notHex, good.substr(0, 94), good + ":",
                               good + "0", " " + good.substr(1), good.substr(0, 47) + ";" + good.substr(48)};
    for (const std::string& pin : bad) EXPECT_FALSE(isFingerprintText(pin)) << pin;
}

// An empty bytes vector means the host is not an IP literal.
struct HostCase {
    const char* host;
    std::vector<unsigned char> bytes;
};

// Accepted forms include IPv6 with a zone suffix, which does not appear in the bytes, and an IPv4
// tail inside IPv6; rejected forms include a leading-zero octet, an octet over 255, a doubled "::"
// and brackets.
TEST(IpLiteral, AddressesAndNamesAreToldApart) {
    const std::vector<unsigned char> loop6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const std::vector<unsigned char> mapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 1, 10};
    const std::vector<unsigned char> full = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0xab, 0xcd};
    const std::vector<unsigned char> linkLocal = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    const HostCase cases[] = {
        {"127.0.0.1", {127, 0, 0, 1}},
        {"192.168.1.10", {192, 168, 1, 10}},
        {"255.255.255.255", {255, 255, 255, 255}},
        {"::1", loop6},
        {"::ffff:192.168.1.10", mapped},
        {"2001:DB8:1:2:3:4:5:abcd", full},
        {"fe80::1%eth0", linkLocal},
        {"::", std::vector<unsigned char>(16, 0)},
        {"localhost", {}},
        {"192.168.1", {}},
        {"192.168.1.256", {}},
        {"192.168.01.1", {}},
        {"1.2.3.4.5", {}},
        {"1.2.3.4.example", {}},
        {"1::2::3", {}},
        {":::1", {}},
        {"1:2:3:4:5:6:7", {}},
        {"1:2:3:4:5:6:7:8:9", {}},
        {"12345::1", {}},
        {"[::1]", {}},
        {"", {}},
    };
    // Comparing whole vectors checks both the bytes and their count, 4 or 16.
    for (const HostCase& c : cases) EXPECT_EQ(ipLiteralBytes(c.host), c.bytes) << c.host;
}

}  // namespace
}  // namespace quorvan_net
