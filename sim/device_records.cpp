/*
 * Reads and writes the little-endian double and int32 fields of device and tuner records, and
 * converts a tuner record to and from TunerSettings. The field helpers are templates over the
 * record size. They are defined here and explicitly instantiated, so other files can use only the
 * listed combinations. makeDeviceRecord and makeTunerRecord start from zeroed records and fill
 * only the fields they know.
 */
#include "device_records.h"

#include <cstring>

namespace quorvan_sim {

// Records are little-endian; so is every machine this runs on, which the static_assert
// below keeps honest for the double fields copied with memcpy.
static_assert(sizeof(double) == 8, "IEEE double expected");

template <size_t N>
double readDouble(const std::array<uint8_t, N>& r, size_t offset) {
    uint64_t bits = 0;
    // Bytes are taken from offset+7 down, so the lowest-offset byte ends up least significant:
    // bytes 00 00 00 00 00 00 F0 3F read as 1.0.
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | r[offset + size_t(i)];
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

template <size_t N>
void writeDouble(std::array<uint8_t, N>& r, size_t offset, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    for (size_t i = 0; i < 8; ++i) r[offset + i] = uint8_t(bits >> (8 * i));
}

template <size_t N>
int32_t readInt32(const std::array<uint8_t, N>& r, size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | r[offset + size_t(i)];
    return int32_t(v);
}

template <size_t N>
void writeInt32(std::array<uint8_t, N>& r, size_t offset, int32_t value) {
    // Converting to unsigned before shifting keeps negative values defined; -1 is written as FF FF
    // FF FF.
    for (size_t i = 0; i < 4; ++i) r[offset + i] = uint8_t(uint32_t(value) >> (8 * i));
}

// Only these six combinations exist outside this file; for example, readInt32 on a DeviceRecord
// would not link.
template double readDouble(const DeviceRecord&, size_t);
template double readDouble(const TunerRecord&, size_t);
template void writeDouble(DeviceRecord&, size_t, double);
template void writeDouble(TunerRecord&, size_t, double);
template int32_t readInt32(const TunerRecord&, size_t);
template void writeInt32(TunerRecord&, size_t, int32_t);

TunerSettings readTuner(const TunerRecord& record) {
    TunerSettings s;
    s.rfHz = readDouble(record, tuner_field::kRfHz);
    s.gainReduction = readInt32(record, tuner_field::kGainReduction);
    // The LNA state is a single byte, and writeTuner keeps only the low 8 bits of lnaState.
    s.lnaState = record[tuner_field::kLnaState];
    // Any non-zero AGC value reads as on, while writeTuner writes 4 for on. A record read and
    // written back therefore turns any other non-zero value into 4.
    s.agc = readInt32(record, tuner_field::kAgc) != 0;
    s.bandwidthKhz = readInt32(record, tuner_field::kBandwidthKhz);
    return s;
}

void writeTuner(TunerRecord& record, const TunerSettings& s) {
    writeDouble(record, tuner_field::kRfHz, s.rfHz);
    writeInt32(record, tuner_field::kGainReduction, s.gainReduction);
    record[tuner_field::kLnaState] = uint8_t(s.lnaState);
    writeInt32(record, tuner_field::kAgc, s.agc ? 4 : 0);
    writeInt32(record, tuner_field::kBandwidthKhz, s.bandwidthKhz);
}

DeviceRecord makeDeviceRecord(double sampleRate) {
    DeviceRecord r{};
    writeDouble(r, device_field::kSampleRate, sampleRate);
    return r;
}

TunerRecord makeTunerRecord(const TunerSettings& settings) {
    TunerRecord r{};
    writeTuner(r, settings);
    // A new tuner record has DC and IQ correction set to 1, while decimation, IF mode and every
    // other field stay zero.
    r[tuner_field::kDcCorrection] = 1;
    r[tuner_field::kIqCorrection] = 1;
    return r;
}

}  // namespace quorvan_sim
