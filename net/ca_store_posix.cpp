/*
 * Fills an mbedTLS chain with the system's trusted certificates on POSIX systems and returns how
 * many the chain then holds. The SSL_CERT_FILE and SSL_CERT_DIR variables are tried first. Only
 * when they add nothing are the well-known bundle files tried in order, stopping at the first that
 * adds any, and after those the certificate directories in the same way.
 */
#ifndef _WIN32

#include <cstdlib>

#include <sys/stat.h>

#include "net/tls_state.h"

namespace quorvan_net {

namespace {

const char* const kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
    "/usr/local/share/certs/ca-root-nss.crt",
};

const char* const kCertificateDirs[] = {
    "/apex/com.android.conscrypt/cacerts",
    "/system/etc/security/cacerts",
    "/etc/ssl/certs",
};

bool isRegularFile(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const char* path) {
    struct stat info {};
    return ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

const char* nonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so it never sends the search to an empty path.
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

int loadSystemCaStore(mbedtls_x509_crt& chain) {
    // Both variables are read before counting, so a file and a directory add up.
    if (const char* file = nonEmptyEnv("SSL_CERT_FILE")) {
        if (isRegularFile(file)) mbedtls_x509_crt_parse_file(&chain, file);
    }
    if (const char* dir = nonEmptyEnv("SSL_CERT_DIR")) {
        if (isDirectory(dir)) mbedtls_x509_crt_parse_path(&chain, dir);
    }
    // Any certificate from the variables ends the search, and the system's own bundles are then
    // left out.
    if (countCertificates(chain) > 0) return countCertificates(chain);

    for (const char* file : kBundleFiles) {
        if (!isRegularFile(file)) continue;
        // Positive results count certificates that failed; some loaded is enough.
        if (mbedtls_x509_crt_parse_file(&chain, file) >= 0 && countCertificates(chain) > 0) break;
    }
    if (countCertificates(chain) > 0) return countCertificates(chain);

    for (const char* dir : kCertificateDirs) {
        if (!isDirectory(dir)) continue;
        // The result of parsing the directory is not checked; only the count decides whether the
        // next directory is tried.
        mbedtls_x509_crt_parse_path(&chain, dir);
        if (countCertificates(chain) > 0) break;
    }
    return countCertificates(chain);
}

}  // namespace quorvan_net

#endif
