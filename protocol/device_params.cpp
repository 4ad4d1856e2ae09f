/*
 * Turns receiver kinds and the server's info message into gain steps, frequency ranges and
 * bandwidths, and fills or reads fields of the device and tuner records. fillForStart sets every
 * field a start needs. applyGains later rewrites only the gain fields and reports which update
 * reason bits apply, and readBack decodes the same fields from a valid tuner record. Ranges come
 * from applyInfo's per-family parsing, with defaultRanges by hardware version as the fallback.
 * rangesCover, clampToRanges and rangesText treat an empty list as no restriction and as empty
 * text.
 */
#include "protocol/device_params.h"

#include <algorithm>
#include <cmath>

#include "protocol/c_locale_number.h"
#include "protocol/control_messages.h"
#include "protocol/receiver_kinds.h"

namespace quorvan_net {

namespace {

// The gain step travels as the record's LNA byte, so no more steps can be chosen.
constexpr int kMaxGainSteps = 256;

using namespace record_field;

// Clamps in int before narrowing, so 300 for the LNA byte becomes 255 rather than wrapping to 44.
int32_t clampInt(int value, int lo, int hi) { return static_cast<int32_t>(std::min(std::max(value, lo), hi)); }

// %g keeps at most six significant digits and drops trailing zeros, so 2000000000 Hz gives "2000
// MHz" and 1500 gives "1.5 kHz".
std::string frequencyText(double hz) {
    if (hz >= 1000000) return cLocaleFormat("%g", hz / 1000000) + " MHz";
    if (hz >= 1000) return cLocaleFormat("%g", hz / 1000) + " kHz";
    return cLocaleFormat("%g", hz) + " Hz";
}

// The AGC field holds 4 for any non-zero agc and 0 otherwise. Gain reduction is held to 20 through
// 59.
void writeGains(TunerRecord& record, const Gains& gains) {
    record[kLnaState] = static_cast<uint8_t>(clampInt(gains.lnaState, 0, 255));
    writeInt32(record.data(), kGainReduction, clampInt(gains.gainReduction, 20, 59));
    writeInt32(record.data(), kAgc, gains.agc != 0 ? 4 : 0);
}

// The list is reversed, so the last listed gain comes first, in dB: tenths of 0, 9, 14 become 1.4,
// 0.9, 0. A positive minHz takes precedence over tunerMinHz. A missing or inverted range falls
// back to defaultRanges.
DeviceInfo rtlsdrInfo(const JsonValue& family, int hwVer) {
    DeviceInfo info;
    const auto& gains = member(family, "gainsTenthDb").items;
    for (auto it = gains.rbegin(); it != gains.rend(); ++it) info.gainSteps.push_back(numberOf(*it) / 10);
    info.gainLabel = "Gain";
    const double minHz = numberMember(family, "minHz");
    const double low = minHz > 0 ? minHz : numberMember(family, "tunerMinHz");
    const double high = numberMember(family, "tunerMaxHz");
    info.ranges = high > low ? FrequencyRanges{{low, high}} : defaultRanges(hwVer);
    return info;
}

// A numGains of 5 gives steps 4, 3, 2, 1, 0. A missing or negative count gives no steps, and a
// count above 256 is cut to 256. Unlike the RTL-SDR branch, the low edge must also be positive.
DeviceInfo airspyInfo(const JsonValue& family, int hwVer) {
    DeviceInfo info;
    const int steps = std::min(intMember(family, "numGains", 0), kMaxGainSteps);
    for (int step = steps - 1; step >= 0; --step) info.gainSteps.push_back(step);
    info.gainLabel = "Gain step";
    const double low = numberMember(family, "tunerMinHz");
    const double high = numberMember(family, "tunerMaxHz");
    info.ranges = low > 0 && high > low ? FrequencyRanges{{low, high}} : defaultRanges(hwVer);
    return info;
}

// Attenuator values keep the server's order and unit. This family takes its ranges only from
// defaultRanges, never from the message.
DeviceInfo airspyHfInfo(const JsonValue& family, int hwVer) {
    DeviceInfo info;
    for (const JsonValue& step : member(family, "attDb").items) info.gainSteps.push_back(numberOf(step));
    info.gainLabel = "Attenuator";
    info.ranges = defaultRanges(hwVer);
    return info;
}

}  // namespace

// A kind that the table lists with no LNA states does not count as SDRplay.
bool isSdrplay(int hwVer) {
    const ReceiverKind* kind = findReceiverKind(hwVer);
    return kind && kind->maxLnaState > 0;
}

int maxLnaState(int hwVer) {
    // A receiver the table does not list gets the most common range, 0 to 9.
    return isSdrplay(hwVer) ? findReceiverKind(hwVer)->maxLnaState : 9;
}

// Any other hardware version gets no ranges, which rangesCover reads as covering every frequency.
FrequencyRanges defaultRanges(int hwVer) {
    if (isSdrplay(hwVer)) return {{1000, 2000000000}};
    if (hwVer == kHwRtlSdr) return {{24000000, 1800000000}};
    if (hwVer == kHwAirspyHf) return {{500, 31000000}, {60000000, 260000000}};
    return {};
}

bool rangesCover(const FrequencyRanges& ranges, double frequency) {
    if (ranges.empty()) return true;
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const FrequencyRange& r) { return r.min <= frequency && frequency <= r.max; });
}

// Each range offers its nearer edge. With 500–31000000 and 60000000–260000000, a frequency of
// 40000000 is 9000000 above the first top and 20000000 below the second bottom, so 31000000 is
// chosen.
double clampToRanges(const FrequencyRanges& ranges, double frequency) {
    if (rangesCover(ranges, frequency)) return frequency;
    double best = frequency;
    double bestDistance = INFINITY;
    for (const FrequencyRange& r : ranges) {
        const double candidate = frequency < r.min ? r.min : r.max;
        const double distance = std::fabs(candidate - frequency);
        if (distance < bestDistance) {  // a tie keeps the earlier range's edge
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::string rangesText(const FrequencyRanges& ranges) {
    std::string text;
    for (const FrequencyRange& r : ranges) {
        if (!text.empty()) text += " and ";
        text += frequencyText(r.min) + " - " + frequencyText(r.max);
    }
    return text;
}

// Picks the largest listed bandwidth, in kHz, that the rate reaches: 2000000 gives 1536, 6500000
// gives 6000, and anything below 300000 gives 200.
int32_t bandwidthFor(double rate) {
    for (int32_t kHz : {8000, 7000, 6000, 5000, 1536, 600, 300})
        if (rate >= kHz * 1000.0) return kHz;
    return 200;
}

// Device fields are written only when the device record is valid, while the chosen tuner's record
// is always written; the other tuner's record is left as it is.
void fillForStart(ParamRecords& records, int tuner, double rate, double deviceRf, const Gains& gains) {
    if (records.devValid) {
        writeDouble(records.dev.data(), kDeviceSampleRate, rate);
        records.dev[kDeviceFlag] = 0;
    }
    TunerRecord& record = records.tuner(tuner);
    writeInt32(record.data(), kBandwidth, bandwidthFor(rate));
    writeInt32(record.data(), kIfMode, 0);
    writeGains(record, gains);
    writeDouble(record.data(), kRfFrequency, deviceRf);
    record[kDcCorrection] = 1;
    record[kIqCorrection] = 1;
    // Decimation and every bias-T byte are reset to 0 at each start.
    for (size_t offset : {kDecimation, kBiasTRsp1a, kBiasTRsp2, kBiasTRspDuo}) record[offset] = 0;
}

// The old AGC state is read before writeGains overwrites it. That order is what lets a change of
// AGC add kReasonAgc to the returned bits.
uint32_t applyGains(ParamRecords& records, int tuner, const Gains& gains) {
    TunerRecord& record = records.tuner(tuner);
    const bool agcWasOn = readInt32(record.data(), kAgc) != 0;
    writeGains(record, gains);
    const bool agcIsOn = gains.agc != 0;
    return agcWasOn == agcIsOn ? kReasonGain : kReasonGain | kReasonAgc;
}

// An invalid tuner record gives valid false with all fields zero, so callers check valid before
// using rfHz or gains.
TunerReadBack readBack(const ParamRecords& records, int tuner) {
    TunerReadBack back;
    back.valid = records.tunerValid(tuner);
    if (!back.valid) return back;
    const TunerRecord& record = records.tuner(tuner);
    back.rfHz = readDouble(record.data(), kRfFrequency);
    back.gains.lnaState = record[kLnaState];
    back.gains.gainReduction = readInt32(record.data(), kGainReduction);
    back.gains.agc = readInt32(record.data(), kAgc) != 0 ? 1 : 0;
    return back;
}

// The first family key present wins, in the order rtlsdr, airspy, airspyhf. A message with none of
// them, or one that is not an object, gives empty gain steps and label with the default ranges.
DeviceInfo applyInfo(const JsonValue& message, int hwVer) {
    const auto has = [&](const char* key) { return message.members.count(key) != 0; };
    if (message.kind == JsonValue::kObject) {
        if (has("rtlsdr")) return rtlsdrInfo(member(message, "rtlsdr"), hwVer);
        if (has("airspy")) return airspyInfo(member(message, "airspy"), hwVer);
        if (has("airspyhf")) return airspyHfInfo(member(message, "airspyhf"), hwVer);
    }
    DeviceInfo info;
    info.ranges = defaultRanges(hwVer);
    return info;
}

}  // namespace quorvan_net
