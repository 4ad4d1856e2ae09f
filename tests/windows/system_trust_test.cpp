// Trust through the CryptoAPI chain engine, and pins where it says no. The CAs are
// made by this process; the private one is trusted only by cases that put it in the
// Root store, each in a process of its own (wine's chain engine reads that store
// once per process, at its first use).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/connection.h"
#include "net/system_trust.h"
#include "support/fresh_process.h"
#include "support/loopback_server.h"
#include "support/test_pki.h"
#include "support/trusted_root.h"

namespace quorvan_net {
namespace {

using win_test::LoopbackServer;
using win_test::ServerStream;
using win_test::TestCertificate;
using win_test::TlsIdentity;
using win_test::TrustedRoot;

// The client timeout handed to openConnection, below the 10000 ms kScriptLimitMs of the server
// side.
const int kTimeoutMs = 5000;
// When several reasons apply they are joined by "; " in a fixed order, as the combined cases below
// spell out.
const char kUnknownAuthority[] = "issued by an unknown or untrusted authority";
const char kSelfSigned[] = "self-signed";
const char kOtherHostName[] = "issued for a different host name";
const char kExpired[] = "expired";
const char kNotYetValid[] = "not yet valid";
const char kPinMismatch[] = "the certificate does not match the pinned fingerprint";

// kind records which branch connectTo took; fingerprint is filled in only for a CertError.
struct Outcome {
    std::string kind;  // "ok", "net-error", "cert-error"
    std::string text;
    std::string fingerprint;
};

Outcome connectTo(const std::string& host, int port, const std::string& pin) {
    Outcome outcome;
    try {
        // The returned connection is dropped at once; only whether an exception came, and which
        // one, is recorded.
        openConnection(host, port, true, pin, kTimeoutMs);
        outcome.kind = "ok";
    } catch (const CertError& error) {
        // A certificate failure carries the leaf's fingerprint, which the cases compare with
        // TestCertificate::fingerprint; any other exception leaves connectTo and fails the test.
        outcome = {"cert-error", error.what(), error.fingerprint};
    } catch (const NetError& error) {
        outcome = {"net-error", error.what(), ""};
    }
    return outcome;
}

// For example, "localhost" and kExpired give "certificate for localhost not trusted: expired".
std::string notTrusted(const std::string& host, const std::string& reason) {
    return "certificate for " + host + " not trusted: " + reason;
}

// A TLS server that sends leaf and then issuer (when given), and holds each connection
// until the client has gone.
std::unique_ptr<LoopbackServer> serverWith(const TestCertificate& leaf, const TestCertificate* issuer = nullptr) {
    // The leaf comes first in the chain the server sends.
    TlsIdentity identity{{leaf.der}, leaf.keyPem};
    if (issuer != nullptr) identity.chain.push_back(issuer->der);
    // The script only waits for the client to close, so the connection stays up for the whole
    // client-side check.
    return std::make_unique<LoopbackServer>([](ServerStream& stream) { stream.waitForPeerClose(); }, identity);
}

const win_test::TestPki& pki() { return win_test::testPki(); }

struct RejectionCase {
    const char* name;
    // A reference into the shared TestPki, which lives for the whole process.
    const TestCertificate& leaf;
    const TestCertificate* sentIssuer;
    const char* host;
    const char* reason;
};

// Each rejected certificate gives its reason and fingerprint, and its pin then lets it
// in: pinning what the system rejects is the user's explicit choice.
void expectRejectedThenPinned(const RejectionCase& c) {
    // The case name is added to every failure reported from inside this call.
    SCOPED_TRACE(c.name);
    auto server = serverWith(c.leaf, c.sentIssuer);
    // An empty pin leaves the decision to the system's check alone.
    Outcome outcome = connectTo(c.host, server->port(), "");
    EXPECT_EQ(outcome.kind, "cert-error");
    EXPECT_EQ(outcome.text, notTrusted(c.host, c.reason));
    EXPECT_EQ(outcome.fingerprint, c.leaf.fingerprint);
    // A second connection to the same server, pinned with the fingerprint the rejection reported.
    Outcome pinned = connectTo(c.host, server->port(), c.leaf.fingerprint);
    EXPECT_EQ(pinned.kind, "ok") << pinned.text;
}

std::string reasonOf(const std::string& serverName, const std::vector<std::vector<unsigned char>>& chain) {
    // Checks a chain directly, with no server involved; an empty text means trusted.
    return trustReasonText(systemTrustCheck(serverName, chain), false);
}

TEST(SystemTrust, CertificatesFromUnknownIssuersAreRejected) {
    // The private CA is not in the Root store here; the last two cases reach the server by
    // address, so the host-name reason follows the issuer reason.
    const RejectionCase cases[] = {
        {"issuer neither sent nor known", pki().unknownCaServer, nullptr, "localhost", kUnknownAuthority},
        {"issuer sent, not a trusted root", pki().unknownCaServer, &pki().unknownCa, "localhost", kUnknownAuthority},
        {"self-signed", pki().selfSigned, nullptr, "localhost", kSelfSigned},
        {"self-signed for another host", pki().selfSignedOtherHost, nullptr, "localhost",
         "self-signed; issued for a different host name"},
        {"self-signed without the address", pki().selfSigned, nullptr, "127.0.0.1",
         "self-signed; issued for a different host name"},
        {"unknown issuer, another address", pki().otherAddress, nullptr, "127.0.0.1",
         "issued by an unknown or untrusted authority; issued for a different host name"},
    };
    for (const RejectionCase& c : cases) expectRejectedThenPinned(c);
}

TEST(SystemTrust, OnlyTheExactPinHelps) {
    // A self-signed leaf, which the system rejects, so only the pin decides.
    auto server = serverWith(pki().selfSigned);
    const std::string exact = pki().selfSigned.fingerprint;
    // 32 bytes as hex pairs with colons between them: 64 + 31 = 95.
    ASSERT_EQ(exact.size(), 95u);
    std::string upper = exact;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string withoutColons;
    for (char c : exact)
        if (c != ':') withoutColons.push_back(c);
    // Upper case, no colons, one character short, and another certificate's fingerprint: each must
    // be refused, so the pin is compared as exact text.
    for (const std::string& pin : {upper, withoutColons, exact.substr(0, 94), pki().server.fingerprint}) {
        Outcome outcome = connectTo("localhost", server->port(), pin);
        EXPECT_EQ(outcome.kind, "cert-error") << pin;
        // A pin that does not match puts its own reason ahead of the system's reason.
        EXPECT_EQ(outcome.text, notTrusted("localhost", std::string(kPinMismatch) + "; " + kSelfSigned)) << pin;
        EXPECT_EQ(outcome.fingerprint, exact) << pin;
    }
    // Only the exact lower-case, colon-separated form is accepted.
    EXPECT_EQ(connectTo("localhost", server->port(), exact).kind, "ok");
}

TEST(SystemTrustCheck, CertificatesThatCannotBeReadAreRefused) {
    // An empty chain and bytes that are not a certificate both give the parse reason.
    const std::vector<std::vector<unsigned char>> noChain;
    EXPECT_EQ(reasonOf("localhost", noChain), "server certificate could not be parsed");
    const std::vector<std::vector<unsigned char>> garbage = {{0x30, 0x03, 0x02, 0x01, 0x01}};
    EXPECT_EQ(reasonOf("localhost", garbage), "server certificate could not be parsed");
}

TEST(TrustedRootGuard, RemovesTheCertificateOnEveryPath) {
    // Presence is checked in the registry directly, where the destructor also deletes the key
    // alongside its removal through the store.
    const auto& der = pki().unknownCa.der;
    {
        TrustedRoot root(der);
        ASSERT_EQ(root.error(), "");
        EXPECT_TRUE(win_test::rootRegistryHolds(der));
    }
    // When the scope ends, the destructor has deleted the key.
    EXPECT_FALSE(win_test::rootRegistryHolds(der));
    try {
        // The throw unwinds through the destructor, which has to remove the root just as a normal
        // end of scope does.
        TrustedRoot root(der);
        throw std::runtime_error("a failing case");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(win_test::rootRegistryHolds(der));
}

// ---- with the private CA in the Root store, each case in a fresh process -------

TEST(PrivateCaTrusted, ServerIsTrustedWithoutAPin) {
    // Returns early when ranInFreshProcess reports true; otherwise the root is added before this
    // process builds any chain, as TrustedRoot requires.
    if (win_test::ranInFreshProcess()) return;
    TrustedRoot root(pki().ca.der);
    ASSERT_EQ(root.error(), "");
    // The leaf alone and the leaf with its CA must both pass, since the CA is found in the Root
    // store either way.
    for (bool sendCa : {false, true}) {
        auto server = serverWith(pki().server, sendCa ? &pki().ca : nullptr);
        Outcome outcome = connectTo("localhost", server->port(), "");
        EXPECT_EQ(outcome.kind, "ok") << (sendCa ? "CA sent: " : "leaf only: ") << outcome.text;
    }
}

TEST(PrivateCaTrusted, RejectionsNameTheirReason) {
    if (win_test::ranInFreshProcess()) return;
    TrustedRoot root(pki().ca.der);
    ASSERT_EQ(root.error(), "");
    // With the CA trusted, only host-name and validity reasons are left; reaching a name-only
    // certificate by address counts as a different host name.
    const RejectionCase cases[] = {
        {"another host's certificate", pki().otherHost, nullptr, "localhost", kOtherHostName},
        {"an address the certificate does not name", pki().server, nullptr, "127.0.0.1", kOtherHostName},
        {"another address", pki().otherAddress, nullptr, "127.0.0.1", kOtherHostName},
        {"validity ended", pki().expired, nullptr, "localhost", kExpired},
        {"validity ended, CA sent", pki().expired, &pki().ca, "localhost", kExpired},
        {"validity not begun", pki().notYetValid, nullptr, "localhost", kNotYetValid},
        {"validity ended, reached by address", pki().expired, nullptr, "127.0.0.1",
         "issued for a different host name; expired"},
    };
    for (const RejectionCase& c : cases) expectRejectedThenPinned(c);
}

TEST(PrivateCaTrusted, TrustedCertificateIgnoresAWrongPin) {
    if (win_test::ranInFreshProcess()) return;
    TrustedRoot root(pki().ca.der);
    ASSERT_EQ(root.error(), "");
    auto server = serverWith(pki().server);
    // A trusted chain is accepted even when the pin names some other certificate.
    Outcome outcome = connectTo("localhost", server->port(), pki().selfSigned.fingerprint);
    EXPECT_EQ(outcome.kind, "ok") << outcome.text;
}

TEST(PrivateCaTrusted, FurtherCertificatesThatCannotBeReadAreIgnored) {
    if (win_test::ranInFreshProcess()) return;
    TrustedRoot root(pki().ca.der);
    ASSERT_EQ(root.error(), "");
    // Entries after the leaf, readable or not, leave the verdict unchanged; only the leaf's own
    // reason shows, as the other-host case shows.
    EXPECT_EQ(reasonOf("localhost", {pki().server.der, {0x01, 0x02}}), "");
    EXPECT_EQ(reasonOf("localhost", {pki().server.der, pki().ca.der}), "");
    EXPECT_EQ(reasonOf("localhost", {pki().otherHost.der, {0x01, 0x02}}), kOtherHostName);
}

TEST(PrivateCaTrusted, AnAddressListedInTheCertificateIsTrusted) {
    if (win_test::ranInFreshProcess()) return;
    TrustedRoot root(pki().ca.der);
    ASSERT_EQ(root.error(), "");
    auto server = serverWith(pki().withAddress);
    // withAddress lists both, so either way of reaching the server is trusted.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        Outcome outcome = connectTo(host, server->port(), "");
        EXPECT_EQ(outcome.kind, "ok") << host << ": " << outcome.text;
    }
    // The chain engine is asked about no name for an address: that is matched on our side.
    EXPECT_EQ(reasonOf("", {pki().otherAddress.der}), "");
}

}  // namespace
}  // namespace quorvan_net
