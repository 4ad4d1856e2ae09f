// Record throughput of mbedTLS's AEAD ciphers on this processor: MB/s of application data
// encrypted and then decrypted through the cipher layer, in TLS-sized records (16 KiB).
// The ciphers take turns in short rounds, so that load from other processes falls on all of
// them alike; the best and the median round are printed. Prints figures; not a test.
// Usage: tls_cipher_bench [rounds] (default 15, 0.3 s per cipher and round).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <mbedtls/cipher.h>

#include "net/mbedtls_compat.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kRecordBytes = 16384;  // the largest TLS record
constexpr std::size_t kTagBytes = 16;
constexpr std::size_t kNonceBytes = 12;
constexpr double kRoundSeconds = 0.3;

struct Suite {
    const char* name;
    mbedtls_cipher_type_t type;
};

const Suite kSuites[] = {
    {"AES-128-GCM", MBEDTLS_CIPHER_AES_128_GCM},
    {"AES-256-GCM", MBEDTLS_CIPHER_AES_256_GCM},
    {"ChaCha20-Poly1305", MBEDTLS_CIPHER_CHACHA20_POLY1305},
};

// One direction's context with its key.
bool setUp(mbedtls_cipher_context_t& context, mbedtls_cipher_type_t type, mbedtls_operation_t operation) {
    const mbedtls_cipher_info_t* info = mbedtls_cipher_info_from_type(type);
    if (info == nullptr || mbedtls_cipher_setup(&context, info) != 0) return false;
    const unsigned char key[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    return mbedtls_cipher_setkey(&context, key, static_cast<int>(mbedtls_cipher_get_key_bitlen(&context)), operation) == 0;
}

// Seals and opens records until the time is up; MB/s of plaintext through both, or -1.
double measure(const Suite& suite, double seconds) {
    mbedtls_cipher_context_t sealer, opener;
    mbedtls_cipher_init(&sealer);
    mbedtls_cipher_init(&opener);
    double rate = -1;
    if (setUp(sealer, suite.type, MBEDTLS_ENCRYPT) && setUp(opener, suite.type, MBEDTLS_DECRYPT)) {
        std::vector<unsigned char> plain(kRecordBytes, 0x5a), sealed(kRecordBytes + kTagBytes), opened(kRecordBytes);
        unsigned char nonce[kNonceBytes] = {};
        const unsigned char header[13] = {0, 0, 0, 0, 0, 0, 0, 0, 23, 3, 3, 0x40, 0};  // TLS 1.2's additional data
        std::size_t bytes = 0;
        const auto start = Clock::now();
        bool ok = true;
        while (ok && std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
            ++nonce[kNonceBytes - 1];
            std::size_t sealedSize = 0, openedSize = 0;
            ok = mbedtls_cipher_auth_encrypt_ext(&sealer, nonce, kNonceBytes, header, sizeof header, plain.data(),
                                                 plain.size(), sealed.data(), sealed.size(), &sealedSize,
                                                 kTagBytes) == 0 &&
                 mbedtls_cipher_auth_decrypt_ext(&opener, nonce, kNonceBytes, header, sizeof header, sealed.data(),
                                                 sealedSize, opened.data(), opened.size(), &openedSize,
                                                 kTagBytes) == 0 &&
                 openedSize == kRecordBytes;
            bytes += kRecordBytes;
        }
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (ok) rate = static_cast<double>(bytes) / elapsed / 1e6;
    }
    mbedtls_cipher_free(&sealer);
    mbedtls_cipher_free(&opener);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    constexpr std::size_t kSuiteCount = sizeof kSuites / sizeof kSuites[0];
    std::vector<double> rates[kSuiteCount];
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < kSuiteCount; ++i) rates[i].push_back(measure(kSuites[i], kRoundSeconds));
    std::printf("mbedTLS %s, %zu-byte records, encrypt+decrypt, %d rounds\n", MBEDTLS_VERSION_STRING, kRecordBytes,
                rounds);
    for (std::size_t i = 0; i < kSuiteCount; ++i) {
        std::sort(rates[i].begin(), rates[i].end());
        if (rates[i].front() < 0)
            std::printf("%-18s unavailable in this build\n", kSuites[i].name);
        else
            std::printf("%-18s best %7.1f MB/s, median %7.1f MB/s\n", kSuites[i].name, rates[i].back(),
                        rates[i][rates[i].size() / 2]);
    }
    return 0;
}
