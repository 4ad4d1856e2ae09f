#pragma once

#include <string>
#include <utility>
#include <vector>

#include "protocol/rate_text.h"
#include "protocol/receiver_kinds.h"

namespace quorvan_sim {

enum class GainFamily { kSdrplay, kRtlsdr, kAirspy, kAirspyHf };

// What a simulated receiver is: fixed at start-up, never changed while running.
struct ReceiverModel {
    std::string serial;
    std::string name;
    int hwVer = quorvan_net::kHwRsp1A;
    GainFamily family = GainFamily::kSdrplay;
    std::vector<double> rates;   // full-band rates offered, in order
    double maxRate = 0;
    std::vector<std::pair<double, double>> ranges;  // tunable RF ranges, Hz
    int maxLnaState = 9;         // SDRplay families
    std::vector<int> gainsTenthDb;  // RTL-SDR gain table, ascending
    int numGains = 0;               // Airspy gain steps
    std::vector<double> attDb;      // Airspy HF+ attenuator steps
    double defaultRate = quorvan_net::kDefaultRate;
    double defaultRfHz = 100000000;
};

bool dualTuner(const ReceiverModel& model);

// The five receivers every simulator offers unless told otherwise.
std::vector<ReceiverModel> defaultReceivers();

// A model for a hwVer by family defaults ("KIND:SERIAL" on the command line).
// Kinds: rsp1a, rspduo, rtlsdr, airspyhf, airspy. Empty result for an unknown kind.
std::vector<ReceiverModel> receiverOfKind(const std::string& kind, const std::string& serial);

// Gain of the simulated front end in dB relative to its nominal setting.
double relativeGainDb(const ReceiverModel& model, int gainReduction, int lnaState, bool agc);

bool coversFrequency(const ReceiverModel& model, double hz);

}  // namespace quorvan_sim
