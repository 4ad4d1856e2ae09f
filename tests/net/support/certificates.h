#pragma once

#include <string>

#include "common/temp_dir.h"

namespace net_test {

// Certificates made with the openssl command for one test: a private CA, a
// server certificate it signed (localhost, 127.0.0.1), a self-signed one, and
// ones the CA signed for another host name, for addresses only (127.0.0.1, ::1),
// for localhost without any address, and for another address (127.0.0.2).
// Each *.pem has its *.key beside it.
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
    std::string addressesCert() const { return dir_.file("addresses.pem"); }
    std::string addressesKey() const { return dir_.file("addresses.key"); }
    std::string namesOnlyCert() const { return dir_.file("names.pem"); }
    std::string namesOnlyKey() const { return dir_.file("names.key"); }
    std::string otherAddressCert() const { return dir_.file("otheraddress.pem"); }
    std::string otherAddressKey() const { return dir_.file("otheraddress.key"); }
    // A directory holding only the CA certificate.
    std::string caDir() const { return dir_.file("cadir"); }
    const std::string& dir() const { return dir_.path(); }

private:
    test_common::TempDir dir_;
};

// "openssl x509 -noout -fingerprint -sha256", lower-cased, without the label.
std::string opensslFingerprint(const std::string& certFile);

}  // namespace net_test
