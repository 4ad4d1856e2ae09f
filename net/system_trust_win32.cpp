#ifdef _WIN32

#include "net/socket_platform.h"  // winsock2.h must come before windows.h

#include <windows.h>

#include <wincrypt.h>

#include <cstdio>

#include "net/system_trust.h"

namespace quorvan_net {

namespace {

std::string policyStatusReason(DWORD status) {
    switch (status) {
        case 0: return "";
        case static_cast<DWORD>(CRYPT_E_REVOKED): return "revoked";
        case static_cast<DWORD>(CERT_E_EXPIRED): return "expired or not yet valid";
        case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT): return "issued by an untrusted root";
        case static_cast<DWORD>(CERT_E_CHAINING): return "the chain does not reach a trusted root";
        case static_cast<DWORD>(CERT_E_CN_NO_MATCH): return "issued for a different host name";
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "Windows error 0x%08lX", static_cast<unsigned long>(status));
            return text;
        }
    }
}

std::string checkChain(HCERTSTORE store, PCCERT_CONTEXT leaf, const std::string& host) {
    char serverAuth[] = "1.3.6.1.5.5.7.3.1";
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;

    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf, nullptr, store, &chainPara, 0, nullptr, &chain))
        return "the certificate chain could not be built";

    // Host names are ASCII; widening byte by byte is enough.
    std::wstring serverName(host.begin(), host.end());
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA sslPara{};
    sslPara.cbSize = sizeof sslPara;
    sslPara.dwAuthType = AUTHTYPE_SERVER;
    sslPara.fdwChecks = 0;
    sslPara.pwszServerName = &serverName[0];
    CERT_CHAIN_POLICY_PARA policyPara{};
    policyPara.cbSize = sizeof policyPara;
    policyPara.dwFlags = 0;
    policyPara.pvExtraPolicyPara = &sslPara;
    CERT_CHAIN_POLICY_STATUS policyStatus{};
    policyStatus.cbSize = sizeof policyStatus;

    std::string reason;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &policyStatus)) {
        reason = "the certificate policy check could not run";
    } else if (policyStatus.dwError == 0 && (chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN) != 0) {
        // Some chain engines (wine's) let the SSL policy pass a chain that reaches no
        // root at all; Windows itself reports that as CERT_E_CHAINING.
        reason = policyStatusReason(static_cast<DWORD>(CERT_E_CHAINING));
    } else {
        reason = policyStatusReason(policyStatus.dwError);
    }
    CertFreeCertificateChain(chain);
    return reason;
}

}  // namespace

std::string systemTrustCheck(const std::string& host, const std::vector<std::vector<unsigned char>>& chain) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (store == nullptr) return "cannot open a certificate store";

    PCCERT_CONTEXT leaf = nullptr;
    if (chain.empty() ||
        !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, chain[0].data(), static_cast<DWORD>(chain[0].size()),
                                          CERT_STORE_ADD_ALWAYS, &leaf)) {
        CertCloseStore(store, 0);
        return "server certificate could not be parsed";
    }
    for (std::size_t i = 1; i < chain.size(); ++i) {
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, chain[i].data(), static_cast<DWORD>(chain[i].size()),
                                         CERT_STORE_ADD_ALWAYS, nullptr);
    }

    std::string reason = checkChain(store, leaf, host);
    CertFreeCertificateContext(leaf);
    CertCloseStore(store, 0);
    return reason;
}

}  // namespace quorvan_net

#endif
