#pragma once

#include <string>

namespace quorvan_sim {

// The server's certificate and key in PEM, and the certificate's SHA-256 fingerprint
// (lower-case hex pairs joined by ":"), the form clients pin.
struct TlsIdentity {
    std::string certPem;
    std::string keyPem;
    std::string fingerprint;
};

// A fresh self-signed certificate (EC P-256) for "localhost", 127.0.0.1 and ::1.
TlsIdentity makeSelfSignedIdentity();

// Reads a certificate and key from PEM files; throws std::runtime_error on failure.
TlsIdentity loadIdentity(const std::string& certFile, const std::string& keyFile);

std::string certificateFingerprint(const std::string& certPem);

}  // namespace quorvan_sim
