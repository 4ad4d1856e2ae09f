#pragma once

#include <string>
#include <vector>

namespace win_test {

using Der = std::vector<unsigned char>;

struct TestCertificate {
    Der der;
    std::string keyPem;
    std::string subject;      // "CN=..."
    std::string fingerprint;  // SHA-256 of der as lower-case hex pairs joined by ':'
};

// A private CA and the server certificates the trust cases need, made in this process
// with fresh keys and validity around the current time, so nothing expires and no
// earlier run's CA can still be trusted.
class TestPki {
public:
    TestPki();

    TestCertificate ca;          // the private CA
    TestCertificate server;      // localhost, signed by ca
    TestCertificate otherHost;   // other-host.invalid, signed by ca
    TestCertificate expired;     // localhost, signed by ca, validity ended 30 days ago
    TestCertificate notYetValid; // localhost, signed by ca, valid from 30 days on
    TestCertificate withAddress; // localhost and 127.0.0.1, signed by ca
    TestCertificate otherAddress;  // 127.0.0.2 only, signed by ca
    TestCertificate selfSigned;  // localhost, its own issuer
    TestCertificate selfSignedOtherHost;  // other-host.invalid, its own issuer
    TestCertificate unknownCa;       // a CA that no case trusts
    TestCertificate unknownCaServer; // localhost, signed by unknownCa
};

// Made on first use; every case of the process shares it.
const TestPki& testPki();

}  // namespace win_test
