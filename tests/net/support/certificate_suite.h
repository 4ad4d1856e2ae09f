#pragma once

// A suite whose cases share one set of certificates: making them runs openssl a dozen times,
// so they are made once per suite. A suite that starts servers as well calls
// SetUpTestSuite() before its own set-up and TearDownTestSuite() after its own tear-down.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/certificates.h"

namespace net_test {

class CertificateSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certificates() = std::make_unique<Certificates>(); }
    static void TearDownTestSuite() { certificates().reset(); }
    static const Certificates& certs() { return *certificates(); }
    // The pin (SHA-256 fingerprint) of a certificate file.
    static std::string pinOf(const std::string& certFile) { return opensslFingerprint(certFile); }

private:
    static std::unique_ptr<Certificates>& certificates() {
        static std::unique_ptr<Certificates> made;
        return made;
    }
};

}  // namespace net_test
