/*
 * Produces the server's TLS identity with OpenSSL, either by generating an EC P-256 key and a
 * self-signed certificate in memory or by reading a certificate and key from PEM files. Both paths
 * compute the fingerprint the same way: they hash the DER certificate with SHA-256 and join the
 * bytes as lower-case hex pairs, so a client's pin matches however the identity was made. OpenSSL
 * objects live in Owned pointers, so a throw on any failed step still frees what was allocated.
 */
#include "tls_identity.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace quorvan_sim {

namespace {

// One overload per OpenSSL type picks the matching free function, so Owned<T> only compiles for
// the four types listed here.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return std::string(data, size_t(n));
}

// Each digest byte becomes two hex digits, high nibble first, with ':' between bytes: bytes 0x0a
// and 0xff give "0a:ff", and SHA-256's 32 bytes give 95 characters.
std::string fingerprintOf(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (X509_digest(cert, EVP_sha256(), md, &n) != 1) throw std::runtime_error("certificate digest failed");
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        if (i) out += ':';
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TlsIdentity makeSelfSignedIdentity() {
    Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("key generation failed");
    Owned<X509> cert(X509_new());
    // The value 2 means an X.509 v3 certificate, the version that carries the subjectAltName
    // extension added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), long(time(nullptr) & 0x7fffffff));
    // Backdated by an hour so a client whose clock runs a little behind still accepts it; it is
    // valid for 30 days.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    Owned<X509_EXTENSION> san(
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"));
    // A subjectAltName that fails to build is left out rather than stopping the identity.
    if (san) X509_add_ext(cert.get(), san.get(), -1);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) throw std::runtime_error("certificate signing failed");

    TlsIdentity id;
    Owned<BIO> certBio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(certBio.get(), cert.get());
    id.certPem = bioText(certBio.get());
    Owned<BIO> keyBio(BIO_new(BIO_s_mem()));
    PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    id.keyPem = bioText(keyBio.get());
    id.fingerprint = fingerprintOf(cert.get());
    return id;
}

std::string certificateFingerprint(const std::string& certPem) {
    Owned<BIO> bio(BIO_new_mem_buf(certPem.data(), int(certPem.size())));
    Owned<X509> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) throw std::runtime_error("not a PEM certificate");
    return fingerprintOf(cert.get());
}

TlsIdentity loadIdentity(const std::string& certFile, const std::string& keyFile) {
    TlsIdentity id;
    id.certPem = readFile(certFile);
    id.keyPem = readFile(keyFile);
    id.fingerprint = certificateFingerprint(id.certPem);
    return id;
}

}  // namespace quorvan_sim
