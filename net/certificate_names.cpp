/*
 * Reads a server's DER certificate with mbedTLS to tell whether it is self-issued and which IP
 * addresses its subjectAltName lists, so that a connected address can be matched against them. The
 * parsed certificate is freed before returning, and the result keeps its own copies of the address
 * bytes.
 */
#include "net/certificate_names.h"

#include <algorithm>
#include <cstring>

#include "net/mbedtls_compat.h"

namespace quorvan_net {

namespace {

bool sameBytes(const mbedtls_x509_buf& a, const mbedtls_x509_buf& b) {
    // Two empty names count as equal without calling memcmp on them.
    return a.len == b.len && (a.len == 0 || std::memcmp(a.p, b.p, a.len) == 0);
}

}  // namespace

CertificateNames readCertificateNames(const unsigned char* der, std::size_t size) {
    CertificateNames names;
    mbedtls_x509_crt crt;
    mbedtls_x509_crt_init(&crt);
    if (der != nullptr && size > 0 && mbedtls_x509_crt_parse_der(&crt, der, size) == 0) {
        names.parsed = true;
        names.selfIssued = sameBytes(crt.issuer_raw, crt.subject_raw);
        for (const mbedtls_x509_sequence* entry = &crt.subject_alt_names; entry != nullptr; entry = entry->next) {
            if (entry->buf.p != nullptr && tls_compat::isIpAddressEntry(entry->buf))
                names.ipAddresses.emplace_back(entry->buf.p, entry->buf.p + entry->buf.len);
        }
    }
    mbedtls_x509_crt_free(&crt);
    return names;
}

bool listsIpAddress(const CertificateNames& names, const std::vector<unsigned char>& address) {
    // An empty address never matches, even against an empty entry.
    return !address.empty() &&
           std::find(names.ipAddresses.begin(), names.ipAddresses.end(), address) != names.ipAddresses.end();
}

}  // namespace quorvan_net
