#pragma once

// The device's parameter records as the server sends them: opaque bytes but for a few
// little-endian fields at fixed offsets.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/json_value.h"

namespace quorvan_net {

constexpr size_t kDeviceRecordSize = 64;
constexpr size_t kTunerRecordSize = 144;

using DeviceRecord = std::array<uint8_t, kDeviceRecordSize>;
using TunerRecord = std::array<uint8_t, kTunerRecordSize>;

struct ParamRecords {
    DeviceRecord dev{};
    TunerRecord tunerA{};
    TunerRecord tunerB{};
    bool devValid = false;
    bool tunerAValid = false;
    bool tunerBValid = false;

    // Tuner B's record for tuner 2, tuner A's otherwise.
    TunerRecord& tuner(int number) { return number == 2 ? tunerB : tunerA; }
    const TunerRecord& tuner(int number) const { return number == 2 ? tunerB : tunerA; }
    bool tunerValid(int number) const { return number == 2 ? tunerBValid : tunerAValid; }
};

// Standard Base64 with padding.
std::string encodeRecord(const uint8_t* bytes, size_t size);
// Strict: exactly ceil(size/3)*4 characters, padding only at the end, unused bits zero.
// On failure `out` is left unchanged.
bool decodeRecord(const std::string& text, uint8_t* out, size_t size);

// "dev", "a", "b" members that are strings replace their records (valid on success,
// not valid on failure); absent or non-string members leave them alone.
void decodeRecordMembers(const JsonValue& message, ParamRecords& records);

// Field offsets.
namespace record_field {
constexpr size_t kDeviceSampleRate = 8;  // double
constexpr size_t kDeviceFlag = 53;       // byte
constexpr size_t kBandwidth = 0;         // int32, kHz
constexpr size_t kIfMode = 4;            // int32
constexpr size_t kGainReduction = 12;    // int32
constexpr size_t kLnaState = 16;         // byte
constexpr size_t kRfFrequency = 40;      // double
constexpr size_t kDcCorrection = 72;
constexpr size_t kIqCorrection = 73;
constexpr size_t kDecimation = 74;
constexpr size_t kAgc = 80;              // int32: 4 on, 0 off
constexpr size_t kBiasTRsp1a = 104;
constexpr size_t kBiasTRsp2 = 108;
constexpr size_t kBiasTRspDuo = 124;
}  // namespace record_field

double readDouble(const uint8_t* record, size_t offset);
void writeDouble(uint8_t* record, size_t offset, double value);
int32_t readInt32(const uint8_t* record, size_t offset);
void writeInt32(uint8_t* record, size_t offset, int32_t value);

}  // namespace quorvan_net
