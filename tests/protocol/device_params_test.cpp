/*
 * Checks the receiver-family tables, the frequency-range rules and the filling of the binary
 * parameter records that control messages carry. Per-hwVer properties come from the receiver_kinds
 * lookups, and the range helpers cover, clamp and print lists of FrequencyRanges. A fixture fills
 * every record with 0xEE, so that fillForStart, applyGains and readBack can be shown to write only
 * the fields and tuner they own, at offsets taken from record_field. applyInfo turns a family's
 * info message into gain steps, a label and ranges.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/control_messages.h"
#include "protocol/device_params.h"
#include "protocol/receiver_kinds.h"
#include "parsed_json.h"

namespace quorvan_net {
namespace {

using namespace record_field;

// Ranges in Hz shared by several tables: one span for the SDRplay kinds, and two disjoint spans
// equal to defaultRanges(130).
const FrequencyRanges kSdrplay = {{1000, 2000000000}};
const FrequencyRanges kAirspyHf = {{500, 31000000}, {60000000, 260000000}};

// Compares the sizes first, then each min and max in order, so the same spans in a different order
// count as different.
bool sameRanges(const FrequencyRanges& a, const FrequencyRanges& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].min != b[i].min || a[i].max != b[i].max) return false;
    return true;
}

using protocol_test::parsed;

TEST(ReceiverFamilies, KindsNamesLnaLimitsAndDefaultRanges) {
    // Unknown hwVer values get the name "other", no kind entry, no ranges and the LNA limit 9.
    // Only hwVer 3 has two tuners.
    const struct {
        int hwVer;
        const char* name;
        bool sdrplay;
        int maxLna;
        FrequencyRanges ranges;
    } cases[] = {
        {1, "RSP1", true, 3, kSdrplay},
        {2, "RSP2", true, 8, kSdrplay},
        {3, "RSPduo", true, 9, kSdrplay},
        {4, "RSPdx", true, 27, kSdrplay},
        {6, "RSP1B", true, 9, kSdrplay},
        {7, "RSPdx R2", true, 27, kSdrplay},
        {255, "RSP1A", true, 9, kSdrplay},
        {5, "other", false, 9, {}},
        {0, "other", false, 9, {}},
        {129, "RTL-SDR", false, 9, {{24000000, 1800000000}}},
        {130, "Airspy HF+", false, 9, kAirspyHf},
        {131, "other", false, 9, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hwVer);
        EXPECT_STREQ(receiverKindName(c.hwVer), c.name);
        EXPECT_EQ(findReceiverKind(c.hwVer) != nullptr, std::string(c.name) != "other");
        EXPECT_EQ(hasTwoTuners(c.hwVer), c.hwVer == 3);
        EXPECT_EQ(isSdrplay(c.hwVer), c.sdrplay);
        EXPECT_EQ(maxLnaState(c.hwVer), c.maxLna);
        EXPECT_TRUE(sameRanges(defaultRanges(c.hwVer), c.ranges));
    }
}

TEST(FrequencyRangeRules, CoverAndClamp) {
    // A value between two spans clamps to the nearer edge, and a tie goes to the lower span:
    // 45.5e6 is 14.5e6 from both 31e6 and 60e6, so it becomes 31e6. An empty list covers every
    // value and leaves it unchanged, even -5.
    const struct {
        const char* name;
        FrequencyRanges ranges;
        double asked;
        bool covered;
        double clamped;
    } cases[] = {
        {"inside", kSdrplay, 100e6, true, 100e6},
        {"low edge", kSdrplay, 1000, true, 1000},
        {"high edge", kSdrplay, 2e9, true, 2e9},
        {"above", kSdrplay, 2.5e9, false, 2e9},
        {"below", kSdrplay, 999, false, 1000},
        {"between, nearer the first", kAirspyHf, 40e6, false, 31e6},
        {"between, nearer the second", kAirspyHf, 50e6, false, 60e6},
        {"exactly halfway takes the first", kAirspyHf, 45.5e6, false, 31e6},
        {"below both", kAirspyHf, 100, false, 500},
        {"above both", kAirspyHf, 300e6, false, 260e6},
        {"in the second", kAirspyHf, 100e6, true, 100e6},
        {"no ranges cover everything", {}, -5, true, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rangesCover(c.ranges, c.asked), c.covered);
        EXPECT_DOUBLE_EQ(clampToRanges(c.ranges, c.asked), c.clamped);
    }
}

// Each edge gets its own unit with trailing zeros dropped, so 1500 reads 1.5 kHz and 999999 reads
// 999.999 kHz. Spans are joined with "and", and an empty list gives empty text.
TEST(FrequencyRangeRules, RangeListText) {
    EXPECT_EQ(rangesText(kSdrplay), "1 kHz - 2000 MHz");
    EXPECT_EQ(rangesText(kAirspyHf), "500 Hz - 31 MHz and 60 MHz - 260 MHz");
    EXPECT_EQ(rangesText({{24000000, 1766000000}}), "24 MHz - 1766 MHz");
    EXPECT_EQ(rangesText({{1500, 2048500}}), "1.5 kHz - 2.0485 MHz");
    EXPECT_EQ(rangesText({{999.5, 999999}}), "999.5 Hz - 999.999 kHz");
    EXPECT_EQ(rangesText({}), "");
}

TEST(StartValues, BandwidthForRate) {
    // The bandwidth is the largest of 200, 300, 600, 1536, 5000, 6000, 7000 and 8000 kHz that is
    // not above the rate, with 200 as the floor. So 1535999 gives 600, 2000000 gives 1536, and
    // 10000000 stays at 8000.
    const struct {
        double rate;
        int32_t kHz;
    } cases[] = {
        {0, 200},          {250000, 200},     {299999, 200},     {300000, 300},     {600000, 600},
        {1535999, 600},    {1536000, 1536},   {2000000, 1536},   {5000000, 5000},   {6000000, 6000},
        {7000000, 7000},   {7999999, 7000},   {8000000, 8000},   {10000000, 8000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(bandwidthFor(c.rate), c.kHz);
    }
}

class RecordFilling : public ::testing::Test {
protected:
    // 0xEE in every byte marks untouched data: any byte still 0xEE after a call was not written.
    void SetUp() override {
        records.dev.fill(0xEE);
        records.tunerA.fill(0xEE);
        records.tunerB.fill(0xEE);
    }
    ParamRecords records;
};

TEST_F(RecordFilling, StartWritesEveryStartFieldOfTheChosenTunerOnly) {
    records.devValid = true;
    // With Gains {300, 10, 1} the LNA state clamps to 255, the gain reduction rises to its floor
    // of 20, and the AGC request 1 is stored as 4. A 2 MHz rate gives a bandwidth of 1536 kHz.
    fillForStart(records, 2, 2000000, 100e6, Gains{300, 10, 1});
    const TunerRecord& b = records.tunerB;
    EXPECT_EQ(readInt32(b.data(), kBandwidth), 1536);
    EXPECT_EQ(readInt32(b.data(), kIfMode), 0);
    EXPECT_EQ(readInt32(b.data(), kGainReduction), 20);
    EXPECT_EQ(b[kLnaState], 255);
    EXPECT_DOUBLE_EQ(readDouble(b.data(), kRfFrequency), 100e6);
    EXPECT_EQ(b[kDcCorrection], 1);
    EXPECT_EQ(b[kIqCorrection], 1);
    // Decimation and all three bias-T bytes are cleared on start.
    for (size_t offset : {kDecimation, kBiasTRsp1a, kBiasTRsp2, kBiasTRspDuo}) EXPECT_EQ(b[offset], 0) << offset;
    EXPECT_EQ(readInt32(b.data(), kAgc), 4);
    // Bytes 8 and 143 lie outside the start fields and must keep the fill.
    EXPECT_EQ(b[8], 0xEE) << "fields the client does not own stay as the server sent them";
    EXPECT_EQ(b[143], 0xEE);
    for (uint8_t byte : records.tunerA) ASSERT_EQ(byte, 0xEE) << "the other tuner's record was touched";
    // Because devValid is set, the device record gets the sample rate and a cleared flag, while
    // its other bytes stay as they were.
    EXPECT_DOUBLE_EQ(readDouble(records.dev.data(), kDeviceSampleRate), 2000000);
    EXPECT_EQ(records.dev[kDeviceFlag], 0);
    EXPECT_EQ(records.dev[0], 0xEE);
}

TEST_F(RecordFilling, StartLeavesAnUnreceivedDeviceRecordAlone) {
    // Without devValid the device record is not written at all. Gains {-4, 70, 0} clamp to LNA
    // state 0 and to the gain-reduction ceiling of 59, and a 250 kHz rate gives the 200 kHz floor.
    fillForStart(records, 1, 250000, 7e6, Gains{-4, 70, 0});
    for (uint8_t byte : records.dev) ASSERT_EQ(byte, 0xEE);
    EXPECT_EQ(readInt32(records.tunerA.data(), kBandwidth), 200);
    EXPECT_EQ(records.tunerA[kLnaState], 0);
    EXPECT_EQ(readInt32(records.tunerA.data(), kGainReduction), 59);
    EXPECT_EQ(readInt32(records.tunerA.data(), kAgc), 0);
}

// applyGains always reports kReasonGain and adds kReasonAgc only when AGC turns on or off. When
// AGC stays on, even with another requested value, it is stored as 4 and the AGC reason is not
// added.
TEST_F(RecordFilling, GainChangesAndTheirReasons) {
    const struct {
        const char* name;
        Gains before, after;
        uint32_t reason;
        int lna, gainReduction, agc;
    } cases[] = {
        {"only the LNA state", {1, 40, 0}, {2, 40, 0}, kReasonGain, 2, 40, 0},
        {"AGC switched on", {1, 40, 0}, {1, 40, 1}, kReasonGain | kReasonAgc, 1, 40, 4},
        {"AGC switched off", {1, 40, 5}, {1, 40, 0}, kReasonGain | kReasonAgc, 1, 40, 0},
        {"AGC stays on", {1, 40, 1}, {3, 30, 7}, kReasonGain, 3, 30, 4},
        {"values clamped", {0, 40, 0}, {300, 10, 0}, kReasonGain, 255, 20, 0},
        {"gain reduction clamped above", {0, 40, 0}, {-1, 70, 0}, kReasonGain, 0, 59, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh start fill, so no row sees the gains of the one before.
        fillForStart(records, 1, 2e6, 1e8, c.before);
        EXPECT_EQ(applyGains(records, 1, c.after), c.reason);
        EXPECT_EQ(records.tunerA[kLnaState], c.lna);
        EXPECT_EQ(readInt32(records.tunerA.data(), kGainReduction), c.gainReduction);
        EXPECT_EQ(readInt32(records.tunerA.data(), kAgc), c.agc);
    }
    // Tuner B's record was never filled, so its AGC field still holds the fill and reads as on.
    // Switching it to 0 is therefore a change.
    EXPECT_EQ(applyGains(records, 2, Gains{1, 30, 0}), kReasonGain | kReasonAgc)
        << "any AGC value but 0 (here 0xEEEEEEEE) counts as on";
}

// readBack is valid only when the tuner's valid flag is set. Filling a record alone is not enough,
// as tuner A shows.
TEST_F(RecordFilling, ReadBackOfTheChosenTuner) {
    EXPECT_FALSE(readBack(records, 1).valid);
    fillForStart(records, 2, 2e6, 433.92e6, Gains{5, 33, 0});
    records.tunerBValid = true;
    const TunerReadBack back = readBack(records, 2);
    ASSERT_TRUE(back.valid);
    EXPECT_DOUBLE_EQ(back.rfHz, 433.92e6);
    EXPECT_EQ(back.gains.lnaState, 5);
    EXPECT_EQ(back.gains.gainReduction, 33);
    EXPECT_EQ(back.gains.agc, 0);
    EXPECT_FALSE(readBack(records, 1).valid) << "tuner A's record was never received";
    writeInt32(records.tunerB.data(), kAgc, 1);
    EXPECT_EQ(readBack(records, 2).gains.agc, 1) << "any value but 0 means AGC on";
}

TEST(FamilyInfo, EachFamilyGivesStepsLabelAndRanges) {
    // rtlsdr gains, in tenths of a dB, are reversed and divided by ten, with a non-number read as
    // 0: [0,9,14] gives 1.4, 0.9 and 0. A nonzero minHz replaces the tuner's low limit. When the
    // high limit is not above the low one, the family's default range stays.
    const struct {
        const char* name;
        const char* message;
        int hwVer;
        std::vector<double> steps;
        const char* label;
        FrequencyRanges ranges;
    } cases[] = {
        {"rtlsdr", R"({"rtlsdr":{"gainsTenthDb":[0,9,14],"minHz":0,"tunerMinHz":24e6,"tunerMaxHz":1766e6}})", 129,
         {1.4, 0.9, 0.0}, "Gain", {{24e6, 1766e6}}},
        {"rtlsdr with its own low limit", R"({"rtlsdr":{"gainsTenthDb":[],"minHz":500000,"tunerMinHz":24e6,"tunerMaxHz":1766e6}})",
         129, {}, "Gain", {{500000, 1766e6}}},
        {"rtlsdr high not above low", R"({"rtlsdr":{"gainsTenthDb":[3,"x"],"tunerMinHz":24e6,"tunerMaxHz":24e6}})", 129,
         {0.0, 0.3}, "Gain", {{24000000, 1800000000}}},
        {"airspy", R"({"airspy":{"numGains":22,"tunerMinHz":24e6,"tunerMaxHz":1.8e9}})", 131,
         {21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, "Gain step", {{24e6, 1.8e9}}},
        {"airspy without gains or limits", R"({"airspy":{"numGains":-3,"tunerMinHz":0,"tunerMaxHz":1.8e9}})", 131, {},
         "Gain step", {}},
        {"airspyhf", R"({"airspyhf":{"attDb":[0,6,12,true]}})", 130, {0, 6, 12, 1}, "Attenuator", kAirspyHf},
        {"none", R"({"other":{}})", 255, {}, "", kSdrplay},
        {"rtlsdr comes first", R"({"airspyhf":{"attDb":[1]},"rtlsdr":null})", 129, {}, "Gain",
         {{24000000, 1800000000}}},
    };
    // airspy numGains n gives the steps n-1 down to 0, and a negative count gives none. airspyhf
    // attenuations keep their order, with true read as 1. An rtlsdr key, even one holding null, is
    // used before airspyhf.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DeviceInfo info = applyInfo(parsed(c.message), c.hwVer);
        ASSERT_EQ(info.gainSteps.size(), c.steps.size());
        for (size_t i = 0; i < c.steps.size(); ++i) EXPECT_DOUBLE_EQ(info.gainSteps[i], c.steps[i]) << i;
        EXPECT_EQ(info.gainLabel, c.label);
        EXPECT_TRUE(sameRanges(info.ranges, c.ranges));
    }
}

// A count of 2147483647 is cut to 256 steps, from 255 down to 0.
TEST(FamilyInfo, StepCountIsBoundedByTheRecordsByte) {
    const DeviceInfo info = applyInfo(parsed(R"({"airspy":{"numGains":2147483647}})"), 131);
    ASSERT_EQ(info.gainSteps.size(), 256u);
    EXPECT_DOUBLE_EQ(info.gainSteps.front(), 255);
    EXPECT_DOUBLE_EQ(info.gainSteps.back(), 0);
}

}  // namespace
}  // namespace quorvan_net
