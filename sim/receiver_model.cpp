/*
 * Builds the fixed descriptions of the simulated receivers and answers two questions about them:
 * how much gain the front end has at given settings, and whether a frequency can be tuned.
 * defaultReceivers and receiverOfKind both assemble models from the per-kind builders below, so a
 * change to a builder reaches both the default set and the command line. Any field a builder
 * leaves alone keeps the default from ReceiverModel, such as the SDRplay gain family and the
 * default rate. relativeGainDb chooses its formula by the model's gain family, and each formula
 * reads only the table that family fills in.
 */
#include "receiver_model.h"

#include <algorithm>

#include "protocol/receiver_kinds.h"

namespace quorvan_sim {

// Decided only by the hardware version, through the protocol library's list of two-tuner kinds.
bool dualTuner(const ReceiverModel& model) { return quorvan_net::hasTwoTuners(model.hwVer); }

namespace {

using namespace quorvan_net;

// The simulator's Airspy: a kind the client knows only by its "info" message.
constexpr int kHwAirspy = 131;

ReceiverModel rsp1a(const std::string& serial) {
    ReceiverModel m;
    m.serial = serial;
    m.hwVer = kHwRsp1A;
    m.name = receiverKindName(m.hwVer);
    m.rates = {2000000, 4000000, 6000000, 8000000, 10000000};
    m.maxRate = 10000000;
    m.ranges = {{1000, 2000000000}};
    m.maxLnaState = 9;
    return m;
}

// Starts from the RSP1A, so the tunable range and maxLnaState carry over; only the kind, the name
// and the top rate change.
ReceiverModel rspduo(const std::string& serial) {
    ReceiverModel m = rsp1a(serial);
    m.hwVer = kHwRspDuo;
    m.name = receiverKindName(m.hwVer);
    m.rates = {2000000, 4000000, 6000000, 8000000};
    m.maxRate = 8000000;
    return m;
}

ReceiverModel rtlsdr(const std::string& serial) {
    ReceiverModel m;
    m.serial = serial;
    m.hwVer = kHwRtlSdr;
    m.name = receiverKindName(m.hwVer);
    m.family = GainFamily::kRtlsdr;
    m.rates = {250000, 1024000, 2048000, 2400000, 3200000};
    m.maxRate = 3200000;
    m.defaultRate = 2048000;
    m.ranges = {{24000000, 1766000000}};
    // The table has 29 entries in ascending order. The client's index 0 selects the last entry,
    // 496 (49.6 dB).
    m.gainsTenthDb = {0,   9,   14,  27,  37,  77,  87,  125, 144, 157, 166, 197, 207, 229, 254,
                      280, 297, 328, 338, 364, 372, 386, 402, 421, 434, 439, 445, 480, 496};
    return m;
}

ReceiverModel airspyhf(const std::string& serial) {
    ReceiverModel m;
    m.serial = serial;
    m.hwVer = kHwAirspyHf;
    m.name = receiverKindName(m.hwVer);
    m.family = GainFamily::kAirspyHf;
    m.rates = {192000, 384000, 768000, 912000};
    m.maxRate = 912000;
    m.defaultRate = 768000;
    m.ranges = {{500, 31000000}, {60000000, 260000000}};
    m.attDb = {0, 6, 12, 18, 24, 30, 36, 42, 48};
    return m;
}

ReceiverModel airspy(const std::string& serial) {
    ReceiverModel m;
    m.serial = serial;
    m.name = "Airspy R2";
    m.hwVer = kHwAirspy;
    m.family = GainFamily::kAirspy;
    m.rates = {2500000, 10000000};
    m.maxRate = 10000000;
    m.defaultRate = 2500000;
    m.ranges = {{24000000, 1800000000}};
    m.numGains = 22;
    return m;
}

}  // namespace

// Five models in a fixed order, each with its own serial.
std::vector<ReceiverModel> defaultReceivers() {
    return {rsp1a("SIM1A0001"), rspduo("SIMDUO001"), rtlsdr("SIMRTL001"), airspyhf("SIMHFP001"),
            airspy("SIMAIR001")};
}

// An unknown kind returns an empty vector rather than throwing, so the caller decides how to
// report it. The serial is passed through unchecked.
std::vector<ReceiverModel> receiverOfKind(const std::string& kind, const std::string& serial) {
    if (kind == "rsp1a") return {rsp1a(serial)};
    if (kind == "rspduo") return {rspduo(serial)};
    if (kind == "rtlsdr") return {rtlsdr(serial)};
    if (kind == "airspyhf") return {airspyhf(serial)};
    if (kind == "airspy") return {airspy(serial)};
    return {};
}

// SDRplay example: gainReduction 40 and lnaState 2 give (40 − 40) − 3·2 = −6 dB. A gainReduction
// of 10 is first clamped to 20, which gives +20 dB before the LNA term.
double relativeGainDb(const ReceiverModel& model, int gainReduction, int lnaState, bool agc) {
    // With AGC on the front end holds its nominal level whatever the manual settings say.
    if (agc) return 0;
    switch (model.family) {
        case GainFamily::kSdrplay:
            return (40.0 - std::clamp(gainReduction, 20, 59)) - 3.0 * std::clamp(lnaState, 0, model.maxLnaState);
        case GainFamily::kRtlsdr: {
            // The client's gain index counts from the highest gain down.
            if (model.gainsTenthDb.empty()) return 0;
            int n = int(model.gainsTenthDb.size());
            // lnaState 0 reads entry 28 (496), giving 49.6 − 30 = 19.6 dB. lnaState 28 reads entry
            // 0, giving −30 dB. Indexes out of range are clamped rather than refused.
            int i = std::clamp(lnaState, 0, n - 1);
            return model.gainsTenthDb[size_t(n - 1 - i)] / 10.0 - 30.0;
        }
        case GainFamily::kAirspy: {
            // With numGains 22, lnaState 0 gives step 21 and so +10 dB, while lnaState 21 gives
            // step 0 and so −11 dB. The inner max keeps the clamp bounds ordered when numGains is
            // 0.
            int step = std::max(0, model.numGains - 1 - std::clamp(lnaState, 0, std::max(0, model.numGains - 1)));
            return step - 11.0;
        }
        case GainFamily::kAirspyHf: {
            if (model.attDb.empty()) return 0;
            int i = std::clamp(lnaState, 0, int(model.attDb.size()) - 1);
            // lnaState 2 on the HF+ table gives −12 dB.
            return -model.attDb[size_t(i)];
        }
    }
    return 0;
}

// An empty range list means no limit, and both ends of each range count as inside. On the HF+, 45
// MHz falls in the gap between its two ranges and is refused.
bool coversFrequency(const ReceiverModel& model, double hz) {
    if (model.ranges.empty()) return true;
    for (const auto& r : model.ranges)
        if (hz >= r.first && hz <= r.second) return true;
    return false;
}

}  // namespace quorvan_sim
