// Trust decisions, each in its own process (net_probe): the CA store is loaded
// once per process, and these cases need different CA environments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/temp_dir.h"
#include "support/certificates.h"
#include "support/child_process.h"
#include "support/real_servers.h"

namespace quorvan_net {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using net_test::ChildEnvironment;

struct ProbeAnswer {
    std::string kind;  // "ok", "net-error", "cert-error"
    std::string text;
    std::string fingerprint;
};

class TlsTrust : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certificates_ = std::make_unique<net_test::Certificates>(); }
    static void TearDownTestSuite() { certificates_.reset(); }

    static const net_test::Certificates& certs() { return *certificates_; }

    static ChildEnvironment caEnvironment(const std::string& certFile, const std::string& certDir) {
        ChildEnvironment environment;
        if (certFile.empty()) environment.unset.push_back("SSL_CERT_FILE");
        else environment.set["SSL_CERT_FILE"] = certFile;
        if (certDir.empty()) environment.unset.push_back("SSL_CERT_DIR");
        else environment.set["SSL_CERT_DIR"] = certDir;
        return environment;
    }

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
        std::size_t first = result.out.find('\n');
        answer.kind = result.out.substr(0, first);
        if (first != std::string::npos) {
            std::size_t second = result.out.find('\n', first + 1);
            answer.text = result.out.substr(first + 1, second - first - 1);
            if (second != std::string::npos && second + 1 < result.out.size())
                answer.fingerprint = result.out.substr(second + 1, result.out.size() - second - 2);
        }
        return answer;
    }

    static ChildEnvironment systemOnly() { return caEnvironment("", ""); }

private:
    static std::unique_ptr<net_test::Certificates> certificates_;
};

std::unique_ptr<net_test::Certificates> TlsTrust::certificates_;

TEST_F(TlsTrust, PrivateCaTrustedThroughCertFile) {
    net_test::OpenSslServer server(certs().serverCert(), certs().serverKey());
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
    ProbeAnswer answer = probe("localhost", server.port(), "", caEnvironment(certs().caDir(), certs().caFile()));
    EXPECT_EQ(answer.kind, "cert-error");
    EXPECT_THAT(answer.text, StartsWith("certificate for localhost not trusted: "));
}

TEST_F(TlsTrust, PrivateCaUnknownToTheSystemIsNotTrusted) {
    net_test::OpenSslServer server(certs().serverCert(), certs().serverKey());
    ProbeAnswer answer = probe("localhost", server.port(), "", systemOnly());
    EXPECT_EQ(answer.kind, "cert-error");
    EXPECT_EQ(answer.fingerprint, net_test::opensslFingerprint(certs().serverCert()));
}

TEST_F(TlsTrust, SelfSignedGivesFingerprintThenConnectsWhenPinned) {
    net_test::OpenSslServer server(certs().selfSignedCert(), certs().selfSignedKey());
    const std::string expected = net_test::opensslFingerprint(certs().selfSignedCert());
    ASSERT_EQ(expected.size(), 95u);

    ProbeAnswer first = probe("localhost", server.port(), "", systemOnly());
    EXPECT_EQ(first.kind, "cert-error");
    EXPECT_THAT(first.text, StartsWith("certificate for localhost not trusted: "));
    EXPECT_EQ(first.fingerprint, expected);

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
    for (const std::string& pin : {upper, withoutColons, exact.substr(0, 94)}) {
        EXPECT_EQ(probe("localhost", server.port(), pin, systemOnly()).kind, "cert-error") << pin;
    }
}

TEST_F(TlsTrust, ChangedCertificateNeedsANewPin) {
    const std::string oldPin = net_test::opensslFingerprint(certs().selfSignedCert());
    net_test::OpenSslServer replaced(certs().otherHostCert(), certs().otherHostKey());
    ProbeAnswer answer = probe("localhost", replaced.port(), oldPin, systemOnly());
    EXPECT_EQ(answer.kind, "cert-error");
    EXPECT_EQ(answer.fingerprint, net_test::opensslFingerprint(certs().otherHostCert()));
}

TEST_F(TlsTrust, TrustedCertificateIgnoresAWrongPin) {
    net_test::OpenSslServer server(certs().serverCert(), certs().serverKey());
    const std::string wrongPin = net_test::opensslFingerprint(certs().selfSignedCert());
    EXPECT_EQ(probe("localhost", server.port(), wrongPin, caEnvironment(certs().caFile(), "")).kind, "ok");
}

TEST_F(TlsTrust, HostNameMismatchNamesTheReason) {
    net_test::OpenSslServer server(certs().otherHostCert(), certs().otherHostKey());
    ProbeAnswer answer = probe("localhost", server.port(), "", caEnvironment(certs().caFile(), ""));
    EXPECT_EQ(answer.kind, "cert-error");
    EXPECT_THAT(answer.text, StartsWith("certificate for localhost not trusted: "));
    EXPECT_THAT(answer.text, HasSubstr("CN"));
    EXPECT_EQ(answer.text.find('\n'), std::string::npos);
    // Pinning the mismatching certificate is the user's explicit choice.
    EXPECT_EQ(probe("localhost", server.port(), answer.fingerprint, caEnvironment(certs().caFile(), "")).kind, "ok");
}

TEST_F(TlsTrust, WithoutAnyCaCertificatesOnlyAPinHelps) {
    // A private mount namespace hides the system's certificate directory from
    // the probe alone; nothing changes outside it.
    net_test::OpenSslServer server(certs().serverCert(), certs().serverKey());
    test_common::TempDir empty;
    std::vector<std::string> hideCertificates = {
        "/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
        "mount --bind \"$0\" /etc/ssl/certs && exec \"$@\"", empty.path()};
    ProbeAnswer answer = probe("localhost", server.port(), "", systemOnly(), hideCertificates);
    if (answer.kind.empty()) GTEST_SKIP() << "cannot create a mount namespace";
    EXPECT_EQ(answer.kind, "cert-error");
    EXPECT_EQ(answer.text, "certificate for localhost not trusted: no CA certificates found on this system");
    EXPECT_EQ(probe("localhost", server.port(), answer.fingerprint, systemOnly(), hideCertificates).kind, "ok");
}

}  // namespace
}  // namespace quorvan_net
