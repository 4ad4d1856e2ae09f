/*
 * Makes the test certificates by running the openssl command line into a temporary directory. It
 * first makes a CA key and a self-signed CA certificate, then the leaf certificates that CA signs,
 * a separate self-signed certificate, and a folder holding a copy of the CA certificate. Each
 * openssl call throws std::runtime_error with openssl's error output when it exits nonzero, so a
 * failed step ends the construction. The CA must exist before any leaf is signed, because signing
 * reads ca.pem and ca.key.
 */
#include "support/certificates.h"

#include <cctype>
#include <stdexcept>

#include <sys/stat.h>

#include "support/child_process.h"

namespace net_test {

namespace {

void openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult result = runProcess(argv);
    if (result.exitCode != 0) throw std::runtime_error("openssl failed: " + result.err);
}

void makeKey(const std::string& file) {
    openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", file});
}

void signedCertificate(const test_common::TempDir& dir, const std::string& name, const std::string& subjectName,
                       const std::string& altNames) {
    makeKey(dir.file(name + ".key"));
    // The extension file gives the subjectAltName and the serverAuth usage, which the x509 -req
    // step below copies into the certificate through -extfile.
    test_common::writeFile(dir.file(name + ".ext"), "subjectAltName=" + altNames + "\nextendedKeyUsage=serverAuth\n");
    openssl({"req", "-new", "-key", dir.file(name + ".key"), "-subj", "/CN=" + subjectName, "-out",
             dir.file(name + ".csr")});
    // -CAcreateserial makes a serial file beside the CA on the first signing, and later signings
    // reuse it.
    openssl({"x509", "-req", "-in", dir.file(name + ".csr"), "-CA", dir.file("ca.pem"), "-CAkey", dir.file("ca.key"),
             "-CAcreateserial", "-days", "2", "-extfile", dir.file(name + ".ext"), "-out", dir.file(name + ".pem")});
}

}  // namespace

Certificates::Certificates() {
    makeKey(dir_.file("ca.key"));
    openssl({"req", "-x509", "-new", "-key", dir_.file("ca.key"), "-subj", "/CN=Quorvan Test CA", "-days", "2",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             "-out", dir_.file("ca.pem")});
    signedCertificate(dir_, "server", "localhost", "DNS:localhost,IP:127.0.0.1");
    signedCertificate(dir_, "other", "other.example", "DNS:other.example");
    signedCertificate(dir_, "addresses", "Quorvan Test Addresses", "IP:127.0.0.1,IP:::1");
    signedCertificate(dir_, "names", "localhost", "DNS:localhost");
    signedCertificate(dir_, "otheraddress", "127.0.0.1", "IP:127.0.0.2");
    makeKey(dir_.file("self.key"));
    openssl({"req", "-x509", "-new", "-key", dir_.file("self.key"), "-subj", "/CN=localhost", "-days", "2",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-out", dir_.file("self.pem")});
    ::mkdir(caDir().c_str(), 0700);
    // A copy of the CA certificate, so tests can point at a folder that holds the CA alone.
    test_common::writeFile(caDir() + "/test-ca.pem", test_common::readFile(caFile()));
}

std::string opensslFingerprint(const std::string& certFile) {
    ProcessResult result = runProcess({"/usr/bin/openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", certFile});
    // openssl prints a label, then '=', then colon-separated hex; keeping what follows the first
    // '=', dropping trailing CR and LF and lower-casing gives a value such as "ab:cd:…".
    std::string text = result.out.substr(result.out.find('=') + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace net_test
