#include "support/trusted_root.h"

#include <winsock2.h>

#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <string>

namespace win_test {

namespace {

HCERTSTORE openRootStore() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

bool thumbprint(const std::vector<unsigned char>& der, BYTE (&hash)[20]) {
    DWORD size = sizeof hash;
    return CryptHashCertificate(0, CALG_SHA1, 0, der.data(), static_cast<DWORD>(der.size()), hash, &size) != FALSE;
}

// Where Windows keeps a certificate of the current user's Root store.
std::string registryKey(const BYTE (&hash)[20]) {
    std::string key = "Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
    for (BYTE byte : hash) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", byte);
        key += pair;
    }
    return key;
}

// A store writes back everything it read when it is closed, so one process's add
// could bring back what another has just removed: changes take turns, machine-wide.
class StoreChangeLock {
public:
    StoreChangeLock() : mutex_(CreateMutexA(nullptr, FALSE, "quorvan-windows-tests-root-store")) {
        if (mutex_ != nullptr) WaitForSingleObject(mutex_, kLockWaitMs);
    }
    ~StoreChangeLock() {
        if (mutex_ == nullptr) return;
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
    StoreChangeLock(const StoreChangeLock&) = delete;
    StoreChangeLock& operator=(const StoreChangeLock&) = delete;

private:
    static const DWORD kLockWaitMs = 60000;
    HANDLE mutex_;
};

}  // namespace

TrustedRoot::TrustedRoot(std::vector<unsigned char> der) : der_(std::move(der)) {
    // Closed at once: the store is written out when closed, and only then do other
    // handles (the chain engine's) see the certificate.
    StoreChangeLock lock;
    HCERTSTORE store = openRootStore();
    if (store == nullptr) {
        error_ = "cannot open the Root store (error " + std::to_string(GetLastError()) + ")";
        return;
    }
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()),
                                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
        error_ = "cannot add to the Root store (error " + std::to_string(GetLastError()) + ")";
    CertCloseStore(store, 0);
}

TrustedRoot::~TrustedRoot() {
    BYTE hash[20];
    if (!thumbprint(der_, hash)) return;
    StoreChangeLock lock;
    HCERTSTORE store = openRootStore();
    if (store != nullptr) {
        CRYPT_HASH_BLOB blob{sizeof hash, hash};
        PCCERT_CONTEXT found =
            CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
        if (found != nullptr) CertDeleteCertificateFromStore(found);  // frees found
        CertCloseStore(store, 0);
    }
    // Wine's "Root" store does not list what was added to the user's part of it, so
    // the store cannot delete it: the registry key goes directly.
    if (rootRegistryHolds(der_)) RegDeleteKeyA(HKEY_CURRENT_USER, registryKey(hash).c_str());
}

bool rootRegistryHolds(const std::vector<unsigned char>& der) {
    BYTE hash[20];
    if (!thumbprint(der, hash)) return false;
    HKEY opened = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, registryKey(hash).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

}  // namespace win_test
