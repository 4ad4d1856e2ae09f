#pragma once

// Receiver kinds by the hardware identifier a server gives each receiver ("hwVer"): the
// name shown for it and the gain family it belongs to.

namespace quorvan_net {

inline constexpr int kHwRspDuo = 3;  // the one kind with two tuners
inline constexpr int kHwRsp1A = 255;
inline constexpr int kHwRtlSdr = 129;
inline constexpr int kHwAirspyHf = 130;

struct ReceiverKind {
    int hwVer;
    const char* name;
    int maxLnaState;  // SDRplay receivers (LNA state and gain reduction); 0 for the others
};

// The listed kind of `hwVer`, or nullptr.
const ReceiverKind* findReceiverKind(int hwVer);

// "RSP1A", "RSPduo", "RTL-SDR", "Airspy HF+", … or "other".
const char* receiverKindName(int hwVer);

bool hasTwoTuners(int hwVer);

}  // namespace quorvan_net
