// Trust decisions, each in its own process (net_probe): the CA store is loaded
// once per process, and these cases need different CA environments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/temp_dir.h"
#include "support/certificate_suite.h"
#include "support/child_process.h"
#include "support/real_servers.h"

namespace quorvan_net {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using net_test::ChildEnvironment;

// One answer from the probe, split out of its standard output by probe(): kind is the first line,
// text the second and fingerprint the third. All three stay empty when the probe did not run.
struct ProbeAnswer {
    std::string kind;  // "ok", "net-error", "cert-error"
    std::string text;
    std::string fingerprint;
};

class TlsTrust : public net_test::CertificateSuite {
protected:
    // Builds the child's CA environment. An empty argument unsets the variable instead of setting
    // it to an empty string, so a value from the test runner's own environment never reaches the
    // probe and each case sees only the CA paths it names.
    static ChildEnvironment caEnvironment(const std::string& certFile, const std::string& certDir) {
        ChildEnvironment environment;
        if (certFile.empty()) environment.unset.push_back("SSL_CERT_FILE");
        else environment.set["SSL_CERT_FILE"] = certFile;
        if (certDir.empty()) environment.unset.push_back("SSL_CERT_DIR");
        else environment.set["SSL_CERT_DIR"] = certDir;
        return environment;
    }

    // Runs the probe in a fresh process and parses its output; wrapper arguments, when given, come
    // first on the command line. A non-zero exit yields an all-empty answer, which callers read as
    // the probe not having run. Without a wrapper, that exit also fails the test.
    static ProbeAnswer probe(const std::string& host, int port, const std::string& pin, const ChildEnvironment& environment,
                             const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> argv = wrapper;
        for (const std::string& arg : {std::string(NET_PROBE_PATH), host, std::to_string(port), std::string("1"), pin,
                                       std::string("3000")})
            argv.push_back(arg);
        net_test::ProcessResult result = net_test::runProcess(argv, environment);
        ProbeAnswer answer;
        if (result.exitCode != 0) {
            // Only a wrapper (a namespace the machine does not allow) may keep the probe from running.
            EXPECT_FALSE(wrapper.empty()) << result.err;
            return answer;
        }
        // The output is read as up to three lines. For "cert-error\nbad\nab:cd\n" (21 bytes),
        // first is 10 and kind is "cert-error". second is 14, so text is the 3 bytes from 11,
        // "bad". The fingerprint takes 21 - 14 - 2 = 5 bytes from 15, "ab:cd", leaving out the
        // final newline.
        std::size_t first = result.out.find('\n');
        answer.kind = result.out.substr(0, first);
        // With no newline at all, the whole output becomes the kind, and text and fingerprint stay
        // empty.
        if (first != std::string::npos) {
            std::size_t second = result.out.find('\n', first + 1);
            answer.text = result.out.substr(first + 1, second - first - 1);
            // A fingerprint is read only when something follows the second newline, so an answer
            // of two lines leaves it empty.
            if (second != std::string::npos && second + 1 < result.out.size())
                answer.fingerprint = result.out.substr(second + 1, result.out.size() - second - 2);
        }
        return answer;
    }

    // Both variables are unset, so only the CA store the probe finds on its own is used. The tests
    // expect that store to lack the suite's private CA.
    static ChildEnvironment systemOnly() { return caEnvironment("", ""); }
};

TEST_F(TlsTrust, PrivateCaTrustedThroughCertFile) {
    net_test::OpenSslServer server(certs().serverCert(), certs().serverKey());
    // The CA is named only through SSL_CERT_FILE. The next test uses only SSL_CERT_DIR, so each
    // path is shown to work alone.
    ProbeAnswer answer = probe("localhost", server.port(), "", caEnvironment(certs().caFile(), ""));
    EXPECT_EQ(answer.kind, "ok") << answer.text;
}

TEST_F(TlsTrust, PrivateCaTrustedThroughCertDir) {
    net_test::OpenSslServer server(certs().serverCert(), certs().serverKey());
    ProbeAnswer answer = probe("localhost", server.port(), "", caEnvironment("", certs().caDir()));
    EXPECT_EQ(answer.kind, "ok") << answer.text;
}

TEST_F(TlsTrust, VariablesNamingTheWrongKindOfPathAreIgnored) {
    net_test::OpenSslServer server(certs().serverCert(), certs().serverKey());
    // The variables are swapped: the file variable names the directory and the directory variable
    // names the file. Neither yields the CA, so the probe reports an untrusted certificate rather
    // than failing some other way.
    ProbeAnswer answer = probe("localhost", server.port(), "", caEnvironment(certs().caDir(), certs().caFile()));
    EXPECT_EQ(answer.kind, "cert-error");
    EXPECT_THAT(answer.text, StartsWith("certificate for localhost not trusted: "));
}

TEST_F(TlsTrust, PrivateCaUnknownToTheSystemIsNotTrusted) {
    net_test::OpenSslServer server(certs().serverCert(), certs().serverKey());
    ProbeAnswer answer = probe("localhost", server.port(), "", systemOnly());
    EXPECT_EQ(answer.kind, "cert-error");
    // Even when the certificate is rejected, the probe reports the served certificate's
    // fingerprint, and it matches what openssl computes for the same file.
    EXPECT_EQ(answer.fingerprint, net_test::opensslFingerprint(certs().serverCert()));
}

TEST_F(TlsTrust, SelfSignedGivesFingerprintThenConnectsWhenPinned) {
    net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey());
    const std::string expected = net_test::opensslFingerprint(certs().selfSignedCert());
    // A SHA-256 fingerprint printed as 32 hex pairs joined by ':' is 64 + 31 = 95 characters.
    // PinMustMatchExactly relies on this length for its truncated pin.
    ASSERT_EQ(expected.size(), 95u);

    ProbeAnswer first = probe("localhost", server.port(), "", systemOnly());
    EXPECT_EQ(first.kind, "cert-error");
    EXPECT_THAT(first.text, StartsWith("certificate for localhost not trusted: "));
    EXPECT_EQ(first.fingerprint, expected);

    // Passing the reported fingerprint back as the pin makes the same self-signed certificate
    // acceptable without any CA.
    EXPECT_EQ(probe("localhost", server.port(), expected, systemOnly()).kind, "ok");
}

TEST_F(TlsTrust, PinMustMatchExactly) {
    net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey());
    const std::string exact = net_test::opensslFingerprint(certs().selfSignedCert());
    std::string upper = exact;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string withoutColons;
    for (char c : exact)
        if (c != ':') withoutColons.push_back(c);
    // These are three near misses of the 95-character pin: upper-case hex, the 64 hex digits
    // without colons, and the first 94 characters. Each must be refused, so the comparison is
    // exact and case-sensitive.
    for (const std::string& pin : {upper, withoutColons, exact.substr(0, 94)}) {
        EXPECT_EQ(probe("localhost", server.port(), pin, systemOnly()).kind, "cert-error") << pin;
    }
}

TEST_F(TlsTrust, ChangedCertificateNeedsANewPin) {
    const std::string oldPin = net_test::opensslFingerprint(certs().selfSignedCert());
    // Only the other-host certificate is served, and the old pin belongs to the self-signed one.
    // The pin therefore no longer matches, and the answer names the new fingerprint to pin.
    net_test::OpenSslServer replaced(certs().otherHostCert(), certs().otherHostKey());
    ProbeAnswer answer = probe("localhost", replaced.port(), oldPin, systemOnly());
    EXPECT_EQ(answer.kind, "cert-error");
    EXPECT_EQ(answer.fingerprint, net_test::opensslFingerprint(certs().otherHostCert()));
}

TEST_F(TlsTrust, TrustedCertificateIgnoresAWrongPin) {
    net_test::OpenSslServer server(certs().serverCert(), certs().serverKey());
    const std::string wrongPin = net_test::opensslFingerprint(certs().selfSignedCert());
    // The chain is trusted through the CA file, so a pin belonging to another certificate does not
    // turn a trusted connection into a refusal.
    EXPECT_EQ(probe("localhost", server.port(), wrongPin, caEnvironment(certs().caFile(), "")).kind, "ok");
}

TEST_F(TlsTrust, HostNameMismatchNamesTheReason) {
    net_test::OpenSslServer server(certs().otherHostCert(), certs().otherHostKey());
    ProbeAnswer answer = probe("localhost", server.port(), "", caEnvironment(certs().caFile(), ""));
    EXPECT_EQ(answer.kind, "cert-error");
    EXPECT_THAT(answer.text, StartsWith("certificate for localhost not trusted: "));
    // Here the CA is trusted but the certificate names another host, so the host-name mismatch is
    // the only reason given.
    EXPECT_EQ(answer.text, "certificate for localhost not trusted: issued for a different host name");
    // Pinning the mismatching certificate is the user's explicit choice.
    EXPECT_EQ(probe("localhost", server.port(), answer.fingerprint, caEnvironment(certs().caFile(), "")).kind, "ok");
}

// Whether this machine can listen on [::1] at all (some containers have no IPv6).
bool hasIpv6Loopback() {
    // Binding to [::1] with port 0 lets the kernel pick any free port. Only success is checked,
    // and the socket is closed at once.
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// One row of the address-matching table: the certificate and key the server presents, where it
// listens, the host the probe is given, and the expected reason.
struct NameCase {
    const char* name;
    std::string cert;
    std::string key;
    const char* listen;  // s_server's address
    const char* host;    // what the client connects to
    const char* reason;  // "" when trusted
};

std::string notTrusted(const std::string& host, const std::string& reason) {
    return "certificate for " + host + " not trusted: " + reason;
}

TEST_F(TlsTrust, AddressesMatchTheCertificatesAddressEntries) {
    const char* const otherHost = "issued for a different host name";
    // The listen address keeps the brackets s_server needs for IPv6, while the probe gets the bare
    // "::1". A certificate with only names fails when reached by address, and one with only
    // addresses fails when reached by name.
    const std::vector<NameCase> cases = {
        {"IPv4 address listed", certs().addressesCert(), certs().addressesKey(), "127.0.0.1", "127.0.0.1", ""},
        {"IPv6 address listed", certs().addressesCert(), certs().addressesKey(), "[::1]", "::1", ""},
        {"names only, reached by address", certs().namesOnlyCert(), certs().namesOnlyKey(), "127.0.0.1", "127.0.0.1",
         otherHost},
        {"another address", certs().otherAddressCert(), certs().otherAddressKey(), "127.0.0.1", "127.0.0.1", otherHost},
        {"addresses only, reached by name", certs().addressesCert(), certs().addressesKey(), "127.0.0.1", "localhost",
         otherHost},
        {"name reached by name", certs().namesOnlyCert(), certs().namesOnlyKey(), "127.0.0.1", "localhost", ""},
        {"name and address, reached by address", certs().serverCert(), certs().serverKey(), "127.0.0.1", "127.0.0.1", ""},
    };
    const bool ipv6 = hasIpv6Loopback();
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the IPv6 row is skipped, with a printed note instead of GTEST_SKIP, so the IPv4
        // rows still run on machines without ::1.
        if (!ipv6 && std::string(c.listen) == "[::1]") {
            std::printf("skipped \"%s\": this machine has no ::1\n", c.name);
            continue;
        }
        net_test::OpenSslServer server(c.cert, c.key, {}, c.listen);
        ProbeAnswer answer = probe(c.host, server.port(), "", caEnvironment(certs().caFile(), ""));
        // An empty reason marks a row that the CA-trusted certificate must pass.
        if (*c.reason == '\0') {
            EXPECT_EQ(answer.kind, "ok") << answer.text;
        } else {
            EXPECT_EQ(answer.kind, "cert-error");
            EXPECT_EQ(answer.text, notTrusted(c.host, c.reason));
        }
    }
}

TEST_F(TlsTrust, AnAddressIsNeverSentAsTheServerName) {
    // This server refuses every handshake whose server name is not "not-this.invalid".
    const std::vector<std::string> refuseOtherNames = {"-servername", "not-this.invalid", "-servername_fatal",
                                                       "-cert2", certs().serverCert(), "-key2", certs().serverKey()};
    net_test::OpenSslServer server(certs().serverCert(), certs().serverKey(), refuseOtherNames);
    // Reached by address, the handshake succeeds against a server that refuses other names, so no
    // server name was sent.
    EXPECT_EQ(probe("127.0.0.1", server.port(), "", caEnvironment(certs().caFile(), "")).kind, "ok");
    // A name is sent, so the same server refuses it: the check above can fail.
    ProbeAnswer byName = probe("localhost", server.port(), "", caEnvironment(certs().caFile(), ""));
    // The server refuses during the handshake, before any certificate is judged, so the answer is
    // a net-error rather than a cert-error.
    EXPECT_EQ(byName.kind, "net-error");
    EXPECT_THAT(byName.text, StartsWith("TLS handshake with localhost failed: "));
}

TEST_F(TlsTrust, ReasonsNameTheRealCauseFirst) {
    // Each pin comes from a certificate other than the one served in the row that uses it, so it
    // never matches.
    const std::string selfPin = net_test::opensslFingerprint(certs().selfSignedCert());
    const std::string otherPin = net_test::opensslFingerprint(certs().otherHostCert());
    struct ReasonCase {
        const char* name;
        std::string cert;
        std::string key;
        const char* host;
        std::string pin;
        ChildEnvironment environment;
        const char* reason;
    };
    // Reasons are joined with "; ". A pin mismatch comes first, then the authority problem, then
    // the host-name problem. Each row also checks that the reported fingerprint belongs to the
    // served certificate.
    const std::vector<ReasonCase> cases = {
        {"self-signed, reached by address", certs().selfSignedCert(), certs().selfSignedKey(), "127.0.0.1", "",
         systemOnly(), "self-signed"},
        {"unknown authority, another address", certs().otherAddressCert(), certs().otherAddressKey(), "127.0.0.1", "",
         systemOnly(), "issued by an unknown or untrusted authority; issued for a different host name"},
        {"unknown authority", certs().serverCert(), certs().serverKey(), "localhost", "", systemOnly(),
         "issued by an unknown or untrusted authority"},
        {"unknown authority, another name", certs().otherHostCert(), certs().otherHostKey(), "localhost", "",
         systemOnly(), "issued by an unknown or untrusted authority; issued for a different host name"},
        {"wrong pin", certs().selfSignedCert(), certs().selfSignedKey(), "localhost", otherPin, systemOnly(),
         "the certificate does not match the pinned fingerprint; self-signed"},
        {"wrong pin, trusted authority but another name", certs().otherHostCert(), certs().otherHostKey(), "localhost",
         selfPin, caEnvironment(certs().caFile(), ""),
         "the certificate does not match the pinned fingerprint; issued for a different host name"},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.name);
        net_test::OpenSslServer server(c.cert, c.key);
        ProbeAnswer answer = probe(c.host, server.port(), c.pin, c.environment);
        EXPECT_EQ(answer.kind, "cert-error");
        EXPECT_EQ(answer.text, notTrusted(c.host, c.reason));
        EXPECT_EQ(answer.fingerprint, net_test::opensslFingerprint(c.cert));
    }
}

TEST_F(TlsTrust, WithoutAnyCaCertificatesOnlyAPinHelps) {
    // A private mount namespace hides the system's certificate directory from
    // the probe alone; nothing changes outside it.
    net_test::OpenSslServer server(certs().serverCert(), certs().serverKey());
    // An empty directory, bind-mounted over /etc/ssl/certs inside the namespace.
    test_common::TempDir empty;
    // unshare gives the shell its own mount namespace with private propagation. sh -c receives the
    // empty directory as $0 and the probe's command line, which probe() appends, as "$@". It
    // mounts the directory over /etc/ssl/certs and then execs the probe.
    std::vector<std::string> hideCertificates = {
        "/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
        "mount --bind \"$0\" /etc/ssl/certs && exec \"$@\"", empty.path()};
    ProbeAnswer answer = probe("localhost", server.port(), "", systemOnly(), hideCertificates);
    // An empty kind means the wrapped probe exited non-zero, which is taken here as the machine
    // refusing the namespace.
    if (answer.kind.empty()) GTEST_SKIP() << "cannot create a mount namespace";
    EXPECT_EQ(answer.kind, "cert-error");
    EXPECT_EQ(answer.text, "certificate for localhost not trusted: no CA certificates found on this system");
    // The pin from the refusal is enough even with no CA certificates at all.
    EXPECT_EQ(probe("localhost", server.port(), answer.fingerprint, systemOnly(), hideCertificates).kind, "ok");
}

}  // namespace
}  // namespace quorvan_net
