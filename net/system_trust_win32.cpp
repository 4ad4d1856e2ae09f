#ifdef _WIN32

#include "net/socket_platform.h"  // winsock2.h must come before windows.h

#include <windows.h>

#include <wincrypt.h>

#include <cstdio>

#include "net/system_trust.h"

namespace quorvan_net {

namespace {

// fdwChecks of SSL_EXTRA_CERT_CHAIN_POLICY_PARA; MinGW declares them only in wininet.h.
const DWORD kIgnoreRevocation = 0x00000080;
const DWORD kIgnoreUnknownCa = 0x00000100;
const DWORD kIgnoreWrongUsage = 0x00000200;
const DWORD kIgnoreDateInvalid = 0x00002000;

std::string windowsErrorText(DWORD status) {
    char text[32];
    std::snprintf(text, sizeof text, "Windows error 0x%08lX", static_cast<unsigned long>(status));
    return text;
}

// Expired and not yet valid share one status bit; the certificate's own dates tell them apart.
void readTimeProblems(const CERT_SIMPLE_CHAIN& chain, TrustProblems& problems) {
    for (DWORD i = 0; i < chain.cElement; ++i) {
        const CERT_CHAIN_ELEMENT& element = *chain.rgpElement[i];
        if ((element.TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_TIME_VALID) == 0) continue;
        const LONG when = CertVerifyTimeValidity(nullptr, element.pCertContext->pCertInfo);
        if (when > 0) problems.expired = true;
        if (when < 0) problems.notYetValid = true;
    }
}

// The chain engine's status bits as causes; every bit at once, unlike the policy check.
void readChainProblems(const CERT_CHAIN_CONTEXT& chain, TrustProblems& problems) {
    const DWORD status = chain.TrustStatus.dwErrorStatus;
    // A chain that reaches no root at all is no better than one ending at an untrusted root
    // (wine's SSL policy even lets it pass).
    problems.untrustedIssuer = (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0;
    problems.revoked = (status & CERT_TRUST_IS_REVOKED) != 0;
    if ((status & CERT_TRUST_IS_NOT_TIME_VALID) != 0 && chain.cChain > 0) readTimeProblems(*chain.rgpChain[0], problems);
}

// The SSL policy's status for this chain and name; `lenient` ignores everything but the name.
bool policyStatus(PCCERT_CHAIN_CONTEXT chain, const std::wstring& serverName, bool lenient, DWORD& status) {
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA sslPara{};
    sslPara.cbSize = sizeof sslPara;
    sslPara.dwAuthType = AUTHTYPE_SERVER;
    sslPara.fdwChecks = lenient ? kIgnoreUnknownCa | kIgnoreDateInvalid | kIgnoreRevocation | kIgnoreWrongUsage : 0;
    std::wstring name = serverName;
    sslPara.pwszServerName = name.empty() ? nullptr : &name[0];
    CERT_CHAIN_POLICY_PARA policyPara{};
    policyPara.cbSize = sizeof policyPara;
    policyPara.dwFlags = lenient ? CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS | CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG |
                                       CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS
                                 : 0;
    policyPara.pvExtraPolicyPara = &sslPara;
    CERT_CHAIN_POLICY_STATUS result{};
    result.cbSize = sizeof result;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policyPara, &result)) return false;
    status = result.dwError;
    return true;
}

// The policy's verdict: a name mismatch, or a status the chain bits do not already explain.
void readPolicyProblems(PCCERT_CHAIN_CONTEXT chain, const std::wstring& serverName, TrustProblems& problems) {
    DWORD status = 0;
    if (!policyStatus(chain, serverName, false, status)) {
        problems.other = "the certificate policy check could not run";
        return;
    }
    switch (status) {
        case 0: return;
        case static_cast<DWORD>(CERT_E_CN_NO_MATCH): problems.nameMismatch = true; return;
        case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
        case static_cast<DWORD>(CERT_E_CHAINING): problems.untrustedIssuer = true; break;
        case static_cast<DWORD>(CRYPT_E_REVOKED): problems.revoked = true; break;
        case static_cast<DWORD>(CERT_E_EXPIRED):
            if (!problems.notYetValid) problems.expired = true;
            break;
        default: problems.other = windowsErrorText(status); break;
    }
    // The policy stops at its first failure; ask again about the name alone.
    DWORD nameStatus = 0;
    if (!serverName.empty() && policyStatus(chain, serverName, true, nameStatus))
        problems.nameMismatch = nameStatus == static_cast<DWORD>(CERT_E_CN_NO_MATCH);
}

TrustProblems checkChain(HCERTSTORE store, PCCERT_CONTEXT leaf, const std::string& serverName) {
    char serverAuth[] = "1.3.6.1.5.5.7.3.1";
    LPSTR usages[] = {serverAuth};
    CERT_CHAIN_PARA chainPara{};
    chainPara.cbSize = sizeof chainPara;
    chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
    chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;

    TrustProblems problems;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf, nullptr, store, &chainPara, 0, nullptr, &chain)) {
        problems.other = "the certificate chain could not be built";
        return problems;
    }
    readChainProblems(*chain, problems);
    // Host names are ASCII; widening byte by byte is enough.
    readPolicyProblems(chain, std::wstring(serverName.begin(), serverName.end()), problems);
    CertFreeCertificateChain(chain);
    return problems;
}

}  // namespace

TrustProblems systemTrustCheck(const std::string& serverName, const std::vector<std::vector<unsigned char>>& chain) {
    TrustProblems problems;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
    if (store == nullptr) {
        problems.other = "cannot open a certificate store";
        return problems;
    }
    PCCERT_CONTEXT leaf = nullptr;
    if (chain.empty() ||
        !CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, chain[0].data(), static_cast<DWORD>(chain[0].size()),
                                          CERT_STORE_ADD_ALWAYS, &leaf)) {
        CertCloseStore(store, 0);
        problems.other = "server certificate could not be parsed";
        return problems;
    }
    for (std::size_t i = 1; i < chain.size(); ++i) {
        CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, chain[i].data(), static_cast<DWORD>(chain[i].size()),
                                         CERT_STORE_ADD_ALWAYS, nullptr);
    }
    problems = checkChain(store, leaf, serverName);
    CertFreeCertificateContext(leaf);
    CertCloseStore(store, 0);
    return problems;
}

}  // namespace quorvan_net

#endif
