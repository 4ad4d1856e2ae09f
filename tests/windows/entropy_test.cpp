// The BCryptGenRandom entropy source, alone: what it yields, and that it can seed
// the generator that every TLS connection draws from.
#define MBEDTLS_ALLOW_PRIVATE_ACCESS
#include <gtest/gtest.h>

#include <vector>

#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>

#include "net/socket_platform.h"

namespace quorvan_net {
namespace {

// An entropy context whose only source is ours.
class PlatformEntropyOnly : public ::testing::Test {
protected:
    // Access to source_count and source[] relies on MBEDTLS_ALLOW_PRIVATE_ACCESS. Zeroing the
    // count after init leaves addPlatformEntropy as the only source, and the assertion checks that
    // it added exactly one.
    void SetUp() override {
        mbedtls_entropy_init(&entropy_);
        entropy_.source_count = 0;  // drop mbedTLS's own defaults
        addPlatformEntropy(entropy_);
        ASSERT_EQ(entropy_.source_count, 1);
    }
    void TearDown() override { mbedtls_entropy_free(&entropy_); }

    // Calls the source's callback directly, bypassing the entropy pool's mixing, so the test sees
    // exactly what the platform source yields. Success is 0 with every requested byte produced.
    std::vector<unsigned char> draw(std::size_t length) {
        std::vector<unsigned char> bytes(length);
        std::size_t produced = 0;
        const mbedtls_entropy_source_state& source = entropy_.source[0];
        EXPECT_EQ(source.f_source(source.p_source, bytes.data(), bytes.size(), &produced), 0);
        EXPECT_EQ(produced, length);
        return bytes;
    }

    mbedtls_entropy_context entropy_;
};

TEST_F(PlatformEntropyOnly, IsAStrongSourceYieldingWhatIsAsked) {
    // mbedtls_entropy_func fails when no strong source is present, so this flag is what lets the
    // source seed a generator on its own.
    EXPECT_EQ(entropy_.source[0].strong, MBEDTLS_ENTROPY_SOURCE_STRONG);
    for (std::size_t length : {1u, 32u, 1000u}) EXPECT_EQ(draw(length).size(), length);
}

TEST_F(PlatformEntropyOnly, TwoDrawsDiffer) {
    const std::vector<unsigned char> first = draw(32);
    const std::vector<unsigned char> second = draw(32);
    EXPECT_NE(first, second);
    // The all-zero check catches a source that reports success without writing into the buffer.
    EXPECT_NE(first, std::vector<unsigned char>(32, 0));
}

TEST_F(PlatformEntropyOnly, SeedsTheRandomGenerator) {
    unsigned char gathered[MBEDTLS_ENTROPY_BLOCK_SIZE];
    // One gather of the largest block mbedTLS allows per call, drawn from this single source.
    EXPECT_EQ(mbedtls_entropy_func(&entropy_, gathered, sizeof gathered), 0);

    mbedtls_ctr_drbg_context generator;
    mbedtls_ctr_drbg_init(&generator);
    // Seeds with no personalization string. The two draws that follow must differ.
    EXPECT_EQ(mbedtls_ctr_drbg_seed(&generator, mbedtls_entropy_func, &entropy_, nullptr, 0), 0);
    unsigned char first[32];
    unsigned char second[32];
    EXPECT_EQ(mbedtls_ctr_drbg_random(&generator, first, sizeof first), 0);
    EXPECT_EQ(mbedtls_ctr_drbg_random(&generator, second, sizeof second), 0);
    EXPECT_NE(std::vector<unsigned char>(first, first + 32), std::vector<unsigned char>(second, second + 32));
    mbedtls_ctr_drbg_free(&generator);
}

}  // namespace
}  // namespace quorvan_net
