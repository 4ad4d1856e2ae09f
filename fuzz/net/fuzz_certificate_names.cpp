// What a server's certificate says (read for every secure connection), the hosts we treat
// as IP literals, and the words built from verification flags.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/certificate_names.h"
#include "net/fingerprint_text.h"
#include "net/ip_literal.h"
#include "net/trust_reason.h"

// Reads the input three ways. As a certificate, each IP address must be 4 or 16 bytes and be found
// again by listsIpAddress, and an unparsed one reports nothing else. As host text, its IP literal
// must be 0, 4 or 16 bytes. As verify flags, they are taken from its first bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const quorvan_net::CertificateNames names = quorvan_net::readCertificateNames(data, size);
    if (!names.parsed && (names.selfIssued || !names.ipAddresses.empty())) std::abort();
    for (const auto& address : names.ipAddresses) {
        if (address.size() != 4 && address.size() != 16) std::abort();
        if (!quorvan_net::listsIpAddress(names, address)) std::abort();
    }

    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::size_t length = quorvan_net::ipLiteralBytes(text).size();
    if (length != 0 && length != 4 && length != 16) std::abort();
    if (quorvan_net::isFingerprintText(text) && text.size() != 95) std::abort();

    uint32_t flags = 0;
    // Inputs under four bytes copy what they have and leave the rest of flags zero.
    std::memcpy(&flags, data, size < sizeof flags ? size : sizeof flags);
    const std::string reason = quorvan_net::trustReasonText(quorvan_net::problemsFromVerifyFlags(flags), names.selfIssued);
    if (reason.empty() != (flags == 0)) std::abort();
    if (reason.find('\n') != std::string::npos) std::abort();
    return 0;
}
