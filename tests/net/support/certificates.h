#pragma once

#include <string>

#include "common/temp_dir.h"

namespace net_test {

// Certificates made with the openssl command for one test: a private CA, a
// server certificate it signed (localhost, 127.0.0.1), a self-signed one, and
// one the CA signed for another host name. Each *.pem has its *.key beside it.
class Certificates {
public:
    Certificates();

    std::string caFile() const { return dir_.file("ca.pem"); }
    std::string serverCert() const { return dir_.file("server.pem"); }
    std::string serverKey() const { return dir_.file("server.key"); }
    std::string selfSignedCert() const { return dir_.file("self.pem"); }
    std::string selfSignedKey() const { return dir_.file("self.key"); }
    std::string otherHostCert() const { return dir_.file("other.pem"); }
    std::string otherHostKey() const { return dir_.file("other.key"); }
    // A directory holding only the CA certificate.
    std::string caDir() const { return dir_.file("cadir"); }
    const std::string& dir() const { return dir_.path(); }

private:
    test_common::TempDir dir_;
};

// "openssl x509 -noout -fingerprint -sha256", lower-cased, without the label.
std::string opensslFingerprint(const std::string& certFile);

}  // namespace net_test
