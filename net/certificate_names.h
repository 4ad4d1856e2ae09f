#pragma once

#include <cstddef>
#include <vector>

namespace quorvan_net {

// What a server certificate says about whom it is for and who issued it.
struct CertificateNames {
    bool parsed = false;
    bool selfIssued = false;  // issuer and subject are the same name
    std::vector<std::vector<unsigned char>> ipAddresses;  // subjectAltName iPAddress entries
};

// Reads a DER certificate as the server sent it; `parsed` is false for anything mbedTLS refuses.
CertificateNames readCertificateNames(const unsigned char* der, std::size_t size);

// Whether the certificate lists this address (4 or 16 bytes) among its IP entries.
bool listsIpAddress(const CertificateNames& names, const std::vector<unsigned char>& address);

}  // namespace quorvan_net
