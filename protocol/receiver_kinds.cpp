/*
 * Looks up receiver kinds by hardware identifier in a fixed table that gives the name and the
 * largest LNA state. An identifier not in the table is named "other".
 */
#include "protocol/receiver_kinds.h"

namespace quorvan_net {

namespace {

constexpr ReceiverKind kKinds[] = {
    {1, "RSP1", 3},
    {2, "RSP2", 8},
    {kHwRspDuo, "RSPduo", 9},
    {4, "RSPdx", 27},
    {6, "RSP1B", 9},
    {7, "RSPdx R2", 27},
    {kHwRsp1A, "RSP1A", 9},
    {kHwRtlSdr, "RTL-SDR", 0},
    {kHwAirspyHf, "Airspy HF+", 0},
};

}  // namespace

const ReceiverKind* findReceiverKind(int hwVer) {
    for (const ReceiverKind& kind : kKinds)
        if (kind.hwVer == hwVer) return &kind;
    // A linear search where the first matching hwVer wins; an identifier not in the table gives
    // nullptr.
    return nullptr;
}

const char* receiverKindName(int hwVer) {
    const ReceiverKind* kind = findReceiverKind(hwVer);
    return kind ? kind->name : "other";
}

bool hasTwoTuners(int hwVer) { return hwVer == kHwRspDuo; }

}  // namespace quorvan_net
