#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvan_sim {

// The two parameter structures of the SDRplay API 3 as they travel in "dev", "a" and "b":
// only the fields the client writes are interpreted, the rest is carried as is.
using DeviceRecord = std::array<uint8_t, 64>;
using TunerRecord = std::array<uint8_t, 144>;

namespace device_field {
constexpr size_t kSampleRate = 8;  // double, Hz
constexpr size_t kFlag53 = 53;     // cleared by the client at start
}  // namespace device_field

namespace tuner_field {
constexpr size_t kBandwidthKhz = 0;    // int32
constexpr size_t kIfMode = 4;          // int32
constexpr size_t kGainReduction = 12;  // int32, dB
constexpr size_t kLnaState = 16;       // uint8 (gain step index for other receivers)
constexpr size_t kRfHz = 40;           // double
constexpr size_t kDcCorrection = 72;
constexpr size_t kIqCorrection = 73;
constexpr size_t kDecimation = 74;
constexpr size_t kAgc = 80;            // int32: 4 on, 0 off
}  // namespace tuner_field

template <size_t N>
double readDouble(const std::array<uint8_t, N>& r, size_t offset);
template <size_t N>
void writeDouble(std::array<uint8_t, N>& r, size_t offset, double value);
template <size_t N>
int32_t readInt32(const std::array<uint8_t, N>& r, size_t offset);
template <size_t N>
void writeInt32(std::array<uint8_t, N>& r, size_t offset, int32_t value);

// The tuner settings the simulated front end acts on.
struct TunerSettings {
    double rfHz = 0;
    int gainReduction = 40;
    int lnaState = 0;
    bool agc = true;
    int bandwidthKhz = 0;
};

TunerSettings readTuner(const TunerRecord& record);
void writeTuner(TunerRecord& record, const TunerSettings& settings);
DeviceRecord makeDeviceRecord(double sampleRate);
TunerRecord makeTunerRecord(const TunerSettings& settings);

}  // namespace quorvan_sim
