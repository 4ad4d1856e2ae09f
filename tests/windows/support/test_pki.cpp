/*
 * Builds, once per process, the EC P-256 certificates the trust tests use: a private CA, an
 * unrelated CA, and leaves that differ in host name, address, validity window and issuer.
 * Generator owns one seeded CTR-DRBG that every key, serial and signature draws from. make creates
 * a key, exports it as PEM, and encodes and signs the certificate again until fullLengthSignature
 * accepts it. A signed certificate takes its issuer's subject as issuer name and its PEM key
 * parsed back, so an issuer must be made before what it signs.
 */
#include "support/test_pki.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include <mbedtls/asn1.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/oid.h>
#include <mbedtls/pk.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>
#include <psa/crypto.h>

namespace win_test {

namespace {

const int kDay = 24 * 60 * 60;
const int kSigningAttempts = 64;
// DER writes r or s in 33 bytes when the top bit is set (a zero sign byte first) and in fewer than
// 32 when the top byte is zero.
const std::size_t kEcdsaValueBytes = 32;  // P-256

struct CertProfile {
    std::string commonName;
    std::string dnsName;  // empty for the CA and for a certificate with addresses only
    bool isCa;
    int notBeforeDays;  // relative to now
    int notAfterDays;
    std::vector<Der> addresses = {};  // iPAddress entries, 4 or 16 bytes each
};

class Generator {
public:
    Generator() {
        (void)psa_crypto_init();
        mbedtls_entropy_init(&entropy_);
        mbedtls_ctr_drbg_init(&drbg_);
        // The label is personalisation data mixed into the seed; subtracting one leaves out the
        // terminating NUL.
        static const unsigned char kLabel[] = "windows-test-pki";
        if (mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, kLabel, sizeof kLabel - 1) != 0)
            throw std::runtime_error("test PKI: cannot seed the generator");
    }
    ~Generator() {
        mbedtls_ctr_drbg_free(&drbg_);
        mbedtls_entropy_free(&entropy_);
    }
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;

    // issuer null: self-signed.
    TestCertificate make(const CertProfile& profile, const TestCertificate* issuer) {
        // Key frees its context on every exit, including the exceptions thrown by check.
        Key key;
        check(mbedtls_pk_setup(&key.pk, mbedtls_pk_info_from_type(MBEDTLS_PK_ECKEY)), "key setup");
        check(mbedtls_ecp_gen_key(MBEDTLS_ECP_DP_SECP256R1, mbedtls_pk_ec(key.pk), mbedtls_ctr_drbg_random, &drbg_),
              "key generation");
        TestCertificate result;
        result.subject = "CN=" + profile.commonName;
        result.keyPem = keyPem(key.pk);
        Key issuerKey;
        if (issuer != nullptr) {
            // The length counts the terminating NUL, which mbedtls_pk_parse_key needs to recognise
            // PEM input.
            check(mbedtls_pk_parse_key(&issuerKey.pk, reinterpret_cast<const unsigned char*>(issuer->keyPem.c_str()),
                                       issuer->keyPem.size() + 1, nullptr, 0, mbedtls_ctr_drbg_random, &drbg_),
                  "issuer key");
        }
        // Wine's crypt32 takes an ECDSA signature whose r or s has a leading zero byte
        // (about one in 128) for a bad one: such a certificate is signed again.
        for (int attempt = 0; attempt < kSigningAttempts && !fullLengthSignature(result.der); ++attempt) {
            // result.der starts empty, so the first pass always writes; every pass draws a new
            // serial and new signing randomness, so a retry gives a different signature. A
            // self-signed certificate is signed with its own key and names its own subject as
            // issuer.
            result.der = write(profile, result.subject, key.pk, issuer == nullptr ? result.subject : issuer->subject,
                               issuer == nullptr ? key.pk : issuerKey.pk);
        }
        // After kSigningAttempts passes without a full-length signature, make throws instead of
        // returning the certificate.
        if (!fullLengthSignature(result.der)) throw std::runtime_error("test PKI: no full-length signature");
        result.fingerprint = fingerprintOf(result.der);
        return result;
    }

private:
    // Ties each pk context to a scope so it is initialised before use and freed on every path.
    struct Key {
        Key() { mbedtls_pk_init(&pk); }
        ~Key() { mbedtls_pk_free(&pk); }
        Key(const Key&) = delete;
        Key& operator=(const Key&) = delete;
        mbedtls_pk_context pk;
    };

    static void check(int code, const char* step) {
        if (code != 0) throw std::runtime_error(std::string("test PKI: ") + step + " failed");
    }

    static std::string keyPem(mbedtls_pk_context& key) {
        // If the PEM does not fit, check throws; on success mbedtls writes a NUL-terminated
        // string, which the return turns into std::string.
        unsigned char buffer[1024];
        check(mbedtls_pk_write_key_pem(&key, buffer, sizeof buffer), "key export");
        return reinterpret_cast<const char*>(buffer);
    }

    static std::string utcText(int daysFromNow) {
        // Offsets are whole days, for example -30 moves the current time back by 30 * 86400 =
        // 2592000 seconds.
        std::time_t when = std::time(nullptr) + static_cast<std::time_t>(daysFromNow) * kDay;
        char text[16];
        // Fourteen digits, YYYYMMDDhhmmss in UTC, the form set_validity takes; the 16-byte buffer
        // leaves room for the NUL.
        std::strftime(text, sizeof text, "%Y%m%d%H%M%S", std::gmtime(&when));
        return text;
    }

    // A CA signs certificates; a server certificate names its host and serves TLS.
    static void setExtensions(mbedtls_x509write_cert& crt, const CertProfile& profile) {
        // A max_pathlen of -1 leaves the path length unlimited; for a leaf the extension says cA
        // is false.
        check(mbedtls_x509write_crt_set_basic_constraints(&crt, profile.isCa ? 1 : 0, -1), "basic constraints");
        check(mbedtls_x509write_crt_set_subject_key_identifier(&crt), "subject key id");
        // Both key identifiers are hashed from the subject and issuer keys that write sets first,
        // so setExtensions must run after those keys are set.
        check(mbedtls_x509write_crt_set_authority_key_identifier(&crt), "authority key id");
        if (profile.isCa) {
            check(mbedtls_x509write_crt_set_key_usage(&crt, MBEDTLS_X509_KU_KEY_CERT_SIGN | MBEDTLS_X509_KU_CRL_SIGN),
                  "key usage");
        } else {
            check(mbedtls_x509write_crt_set_key_usage(&crt, MBEDTLS_X509_KU_DIGITAL_SIGNATURE), "key usage");
            // A one-element list that holds only the serverAuth OID; the cast is needed because
            // buf.p is not const while the OID constant is.
            mbedtls_asn1_sequence serverAuth{};
            serverAuth.buf.tag = MBEDTLS_ASN1_OID;
            serverAuth.buf.p = reinterpret_cast<unsigned char*>(const_cast<char*>(MBEDTLS_OID_SERVER_AUTH));
            serverAuth.buf.len = MBEDTLS_OID_SIZE(MBEDTLS_OID_SERVER_AUTH);
            check(mbedtls_x509write_crt_set_ext_key_usage(&crt, &serverAuth), "extended key usage");
            // Only leaves get a subjectAltName; a CA carries its name in the subject alone.
            setAlternativeNames(crt, profile);
        }
    }

    // The DNS name (when there is one) and then every address, as one subjectAltName.
    static void setAlternativeNames(mbedtls_x509write_cert& crt, const CertProfile& profile) {
        std::vector<mbedtls_x509_san_list> names;
        if (!profile.dnsName.empty()) names.push_back(sanEntry(MBEDTLS_X509_SAN_DNS_NAME, profile.dnsName.data(),
                                                               profile.dnsName.size()));
        for (const Der& address : profile.addresses)
            names.push_back(sanEntry(MBEDTLS_X509_SAN_IP_ADDRESS, address.data(), address.size()));
        // Linking happens only after the vector is complete, because growing it would move the
        // elements that next points at.
        for (std::size_t i = 0; i + 1 < names.size(); ++i) names[i].next = &names[i + 1];
        check(mbedtls_x509write_crt_set_subject_alternative_name(&crt, names.data()), "alternative name");
    }

    static mbedtls_x509_san_list sanEntry(int type, const void* data, std::size_t size) {
        mbedtls_x509_san_list name{};
        name.node.type = type;
        // The tag is the context-specific GeneralName number, 2 for a dNSName and 7 for an
        // iPAddress.
        name.node.san.unstructured_name.tag = MBEDTLS_ASN1_CONTEXT_SPECIFIC | type;
        // Points into the caller's strings and vectors without copying, so profile must outlive
        // the encoding in write.
        name.node.san.unstructured_name.p = static_cast<unsigned char*>(const_cast<void*>(data));
        name.node.san.unstructured_name.len = size;
        return name;
    }

    Der write(const CertProfile& profile, const std::string& subject, mbedtls_pk_context& subjectKey,
              const std::string& issuerName, mbedtls_pk_context& issuerKey) {
        mbedtls_x509write_cert crt;
        mbedtls_x509write_crt_init(&crt);
        unsigned char serial[16];
        check(mbedtls_ctr_drbg_random(&drbg_, serial, sizeof serial), "serial");
        // With the top bit clear the DER INTEGER reads as positive; a set bit would make the
        // serial negative.
        serial[0] &= 0x7f;  // positive
        mbedtls_x509write_crt_set_version(&crt, MBEDTLS_X509_CRT_VERSION_3);
        mbedtls_x509write_crt_set_md_alg(&crt, MBEDTLS_MD_SHA256);
        mbedtls_x509write_crt_set_subject_key(&crt, &subjectKey);
        mbedtls_x509write_crt_set_issuer_key(&crt, &issuerKey);
        check(mbedtls_x509write_crt_set_subject_name(&crt, subject.c_str()), "subject");
        check(mbedtls_x509write_crt_set_issuer_name(&crt, issuerName.c_str()), "issuer");
        check(mbedtls_x509write_crt_set_serial_raw(&crt, serial, sizeof serial), "serial");
        check(mbedtls_x509write_crt_set_validity(&crt, utcText(profile.notBeforeDays).c_str(),
                                                 utcText(profile.notAfterDays).c_str()),
              "validity");
        setExtensions(crt, profile);
        unsigned char buffer[4096];
        // Signs with the issuer key set above and returns the number of bytes written, or a
        // negative error code.
        int length = mbedtls_x509write_crt_der(&crt, buffer, sizeof buffer, mbedtls_ctr_drbg_random, &drbg_);
        mbedtls_x509write_crt_free(&crt);
        if (length <= 0) throw std::runtime_error("test PKI: certificate encoding failed");
        // The DER is written at the end of the buffer.
        return Der(buffer + sizeof buffer - length, buffer + sizeof buffer);
    }

    // Both ECDSA values of the certificate's signature take all 32 bytes.
    static bool fullLengthSignature(const Der& der) {
        // An empty Der is the state before the first signing pass and counts as not full-length.
        if (der.empty()) return false;
        unsigned char* p = const_cast<unsigned char*>(der.data());
        const unsigned char* end = p + der.size();
        std::size_t length = 0;
        mbedtls_asn1_bitstring signature{};
        // Certificate is SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue BIT STRING
        // }; get_tag leaves p at the start of the outer sequence's contents.
        if (mbedtls_asn1_get_tag(&p, end, &length, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) return false;
        for (int skipped = 0; skipped < 2; ++skipped) {  // the signed part, the algorithm
            if (mbedtls_asn1_get_tag(&p, end, &length, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0)
                return false;
            // get_tag leaves p at an element's contents, so adding its length steps over the whole
            // element.
            p += length;
        }
        if (mbedtls_asn1_get_bitstring(&p, end, &signature) != 0) return false;
        // The bit string holds the DER SEQUENCE { r INTEGER, s INTEGER }, parsed from here within
        // the bit string's own bounds.
        p = signature.p;
        end = p + signature.len;
        if (mbedtls_asn1_get_tag(&p, end, &length, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) return false;
        for (int value = 0; value < 2; ++value) {  // r, s
            if (mbedtls_asn1_get_tag(&p, end, &length, MBEDTLS_ASN1_INTEGER) != 0) return false;
            // A zero first byte counts as a sign byte: a 33-byte value starting 00 counts as 32
            // and passes, a 32-byte value without one passes, and a 31-byte value fails.
            const bool signByte = length > 0 && p[0] == 0;
            if (length - (signByte ? 1 : 0) != kEcdsaValueBytes) return false;
            p += length;
        }
        return true;
    }

    static std::string fingerprintOf(const Der& der) {
        unsigned char digest[32];
        // The final 0 selects SHA-256 rather than SHA-224.
        check(mbedtls_sha256(der.data(), der.size(), digest, 0), "digest");
        std::string text;
        for (unsigned char byte : digest) {
            char pair[4];
            // Every pair but the first gets a leading colon, so 32 pairs give 64 + 31 = 95
            // characters; pair holds three characters and the NUL.
            std::snprintf(pair, sizeof pair, text.empty() ? "%02x" : ":%02x", byte);
            text += pair;
        }
        return text;
    }

    mbedtls_entropy_context entropy_;
    mbedtls_ctr_drbg_context drbg_;
};

}  // namespace

TestPki::TestPki() {
    // One Generator, so every certificate here draws on the same DRBG; each issuer comes before
    // the certificates that name it.
    Generator generator;
    ca = generator.make({"Quorvan Test CA", "", true, -1, 30}, nullptr);
    server = generator.make({"localhost", "localhost", false, -1, 30}, &ca);
    otherHost = generator.make({"other-host.invalid", "other-host.invalid", false, -1, 30}, &ca);
    // Valid from 60 days ago to 30 days ago; notYetValid below starts 30 days ahead.
    expired = generator.make({"localhost", "localhost", false, -60, -30}, &ca);
    notYetValid = generator.make({"localhost", "localhost", false, 30, 60}, &ca);
    withAddress = generator.make({"localhost", "localhost", false, -1, 30, {{127, 0, 0, 1}}}, &ca);
    otherAddress = generator.make({"127.0.0.1", "", false, -1, 30, {{127, 0, 0, 2}}}, &ca);
    selfSignedOtherHost = generator.make({"other-host.invalid", "other-host.invalid", false, -1, 30}, nullptr);
    selfSigned = generator.make({"localhost", "localhost", false, -1, 30}, nullptr);
    unknownCa = generator.make({"Quorvan Unknown CA", "", true, -1, 30}, nullptr);
    unknownCaServer = generator.make({"localhost", "localhost", false, -1, 30}, &unknownCa);
}

const TestPki& testPki() {
    // A function-local static is built on the first call, and C++11 makes that initialisation
    // thread-safe, so the keys are generated once per process.
    static const TestPki pki;
    return pki;
}

}  // namespace win_test
