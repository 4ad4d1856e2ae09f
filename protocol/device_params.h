#pragma once

// Receiver families, frequency ranges, and the record fields the client fills and reads.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/client_types.h"
#include "protocol/json_value.h"
#include "protocol/param_records.h"

namespace quorvan_net {

// The IF gain reduction SDRplay receivers take, in dB.
inline constexpr int kMinGainReduction = 20;
inline constexpr int kMaxGainReduction = 59;

bool isSdrplay(int hwVer);
int maxLnaState(int hwVer);
FrequencyRanges defaultRanges(int hwVer);
bool rangesCover(const FrequencyRanges& ranges, double frequency);
double clampToRanges(const FrequencyRanges& ranges, double frequency);
// "1 kHz - 2000 MHz and …": the range list shown to users.
std::string rangesText(const FrequencyRanges& ranges);
int32_t bandwidthFor(double rate);

// Start values: device rate and flag (when the device record is valid), and the chosen
// tuner's bandwidth, IF, gains, AGC, RF and fixed fields.
void fillForStart(ParamRecords& records, int tuner, double rate, double deviceRf, const Gains& gains);
// Writes the gain fields; returns the reason bits (AGC bit only when AGC switched).
uint32_t applyGains(ParamRecords& records, int tuner, const Gains& gains);

struct TunerReadBack {
    bool valid = false;
    double rfHz = 0;
    Gains gains;
};
TunerReadBack readBack(const ParamRecords& records, int tuner);

struct DeviceInfo {
    std::vector<double> gainSteps;
    std::string gainLabel;
    FrequencyRanges ranges;
};
// The receiver family an "info" message describes.
DeviceInfo applyInfo(const JsonValue& message, int hwVer);

}  // namespace quorvan_net
