/*
 * Checks a controller's Init and Update against the receiver's model and writes only accepted
 * settings into the receiver's stored records. Every refusal returns before anything in the
 * Receiver is written: Init works on copies, and Update changes a value read from the stored
 * record, writing it back only at the end. Both paths clamp the gain reduction to 20..59, the same
 * range relativeGainDb uses. A refusal fills error with text built by formatHz, so frequencies and
 * rates read in whole hertz.
 */
#include "receiver_settings.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "hz_text.h"
#include "protocol/update_reasons.h"
#include "untrusted_json.h"

namespace quorvan_sim {

namespace {

// Lowest rate a receiver accepts when the client writes a rate of its own choosing.
constexpr double kMinRate = 62500;

constexpr const char* kMalformed = "malformed parameter record";

int clampedGainReduction(int gainReduction) { return std::clamp(gainReduction, 20, 59); }

bool refuseFrequency(double hz, std::string& error) {
    error = "frequency " + formatHz(hz) + " Hz out of range";
    return false;
}

}  // namespace

// dev and the tuner's record are copied first. Only after every check passes are both written back
// and the active tuner switched to the one initialised.
bool applyInit(Receiver& r, int tuner, const nlohmann::json& message, std::string& error) {
    DeviceRecord dev = r.dev;
    TunerRecord record = r.tuner(tuner);
    bool devPresent = false, tunerPresent = false;
    if (!recordOf(message, "dev", dev, devPresent) || !recordOf(message, tuner == 2 ? "b" : "a", record, tunerPresent)) {
        error = kMalformed;
        return false;
    }
    const double rate = readDouble(dev, device_field::kSampleRate);
    // Written as a negated range so that a NaN rate is refused too. Any rate from 62500 Hz up to
    // maxRate is accepted, not only those in the rates list. For example, an RTL-SDR (maximum 3.2
    // MHz) refuses 4 MHz.
    if (!(rate >= kMinRate && rate <= r.model.maxRate)) {
        error = "sample rate " + formatHz(rate) + " not supported (up to " + formatHz(r.model.maxRate) + ")";
        return false;
    }
    TunerSettings t = readTuner(record);
    if (!coversFrequency(r.model, t.rfHz)) return refuseFrequency(t.rfHz, error);
    t.gainReduction = clampedGainReduction(t.gainReduction);
    writeTuner(record, t);
    r.dev = dev;
    r.tuner(tuner) = record;
    r.activeTuner = tuner;
    return true;
}

bool applyUpdate(Receiver& r, const nlohmann::json& message, AppliedUpdate& applied, std::string& error) {
    // Tuner 2 is honoured only on a two-tuner model; on an RSP1A a request for tuner 2 falls back
    // to tuner 1 and reads record "a".
    const int tuner = int(intOf(message, "tuner", 1)) == 2 && dualTuner(r.model) ? 2 : 1;
    TunerRecord incoming{};
    bool present = false;
    // Unlike Init, an Update must carry the tuner's record.
    if (!recordOf(message, tuner == 2 ? "b" : "a", incoming, present) || !present) {
        error = kMalformed;
        return false;
    }
    const uint32_t reason = uint32_t(intOf(message, "reason", 0));
    TunerRecord& stored = r.tuner(tuner);
    TunerSettings now = readTuner(stored);
    const TunerSettings asked = readTuner(incoming);
    // A field whose reason bit is clear keeps its stored value. An update whose reason names only
    // AGC leaves the frequency and gain untouched, whatever the record holds.
    if (reason & quorvan_net::kReasonFrequency) {
        // The frequency is checked before any field is written, so a refused frequency also drops
        // a gain change sent in the same update.
        if (!coversFrequency(r.model, asked.rfHz)) return refuseFrequency(asked.rfHz, error);
        now.rfHz = asked.rfHz;
    }
    if (reason & quorvan_net::kReasonGain) {
        now.gainReduction = clampedGainReduction(asked.gainReduction);
        now.lnaState = asked.lnaState;
    }
    if (reason & quorvan_net::kReasonAgc) now.agc = asked.agc;
    writeTuner(stored, now);
    applied.reason = reason;
    applied.now = now;
    return true;
}

}  // namespace quorvan_sim
