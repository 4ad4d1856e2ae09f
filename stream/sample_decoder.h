#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "predictor_stages.h"

namespace quorvan_net {

constexpr int kNoProfile = 0xff;

// Predictor cascade of one stream and the reusable residual buffer.
struct SampleDecoder {
    int profile = kNoProfile;
    bool complex = false;
    bool scaled = false;
    std::vector<ComplexStage> complexStages;
    std::vector<RealStage> realStages;
    std::vector<int32_t> residuals;
};

bool isKnownProfile(int profile);
bool isComplexProfile(int profile);
bool isScaledProfile(int profile);

// Fresh stages for the profile; false with "unknown profile id" for 3 to 7.
bool selectProfile(SampleDecoder& decoder, int profile, std::string& reason);

// Decodes a Rice or escape body into sampleCount values, advancing the predictors.
bool decodeSamples(SampleDecoder& decoder, const uint8_t* body, size_t length, int32_t sampleCount,
                   bool escape, std::vector<int16_t>& out, std::string& reason);

// Zeros, with the predictors advanced over them as the encoder's were.
void advanceSilent(SampleDecoder& decoder, int32_t sampleCount, std::vector<int16_t>& out);

// Scaled profile: every value times 2^shift, saturated to 16 bits.
void applyShift(std::vector<int16_t>& values, int shift);

// Runs the cascade forwards over the values (escape and silent bodies, and the encoder).
// False when a final residual did not fit 32 bits (it is stored truncated).
bool analyseValues(SampleDecoder& decoder, const int16_t* values, size_t count, int32_t* residuals);

}  // namespace quorvan_net
