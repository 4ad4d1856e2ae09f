/*
 * Tests the Base64 text form of parameter records and their little-endian field accessors.
 * encodeRecord and decodeRecord are checked against known texts, round trips and strict rejection
 * rules. decodeRecordMembers is then shown to apply decoded members to a ParamRecords. The
 * asserted lengths pin the record sizes: 88 characters ending in "==" means a 64-byte device
 * record, and 192 unpadded characters means a 144-byte tuner record.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/param_records.h"

namespace quorvan_net {
namespace {

// Byte i is start + 37·i modulo 256, e.g. start 5 gives 5, 42, 79, so no record is uniform and a
// shifted or dropped byte shows.
std::vector<uint8_t> counting(size_t size, uint8_t start = 0) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(start + i * 37);
    return bytes;
}

std::string encoded(const std::vector<uint8_t>& bytes) { return encodeRecord(bytes.data(), bytes.size()); }

TEST(RecordBase64, KnownVectors) {
    const struct {
        const char* plain;
        const char* base64;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
                 {"\xFB\xFF\xBF", "+/+/"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        const std::string plain = c.plain;
        // The last case yields both of the alphabet's non-alphanumeric characters, "+" and "/".
        EXPECT_EQ(encodeRecord(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()), c.base64);
        // The output is sized to the plain length because decodeRecord is given the exact record
        // size it must fill.
        std::vector<uint8_t> out(plain.size());
        EXPECT_TRUE(decodeRecord(c.base64, out.data(), out.size()));
        EXPECT_EQ(std::string(out.begin(), out.end()), plain);
    }
}

TEST(RecordBase64, RoundTripOfBothRecordSizes) {
    for (size_t size : {kDeviceRecordSize, kTunerRecordSize}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> bytes = counting(size, 5);
        const std::string text = encoded(bytes);
        // Four characters per started group of three bytes: 64 bytes give 22 groups, or 88
        // characters, and 144 bytes give 48 groups, or 192.
        EXPECT_EQ(text.size(), (size + 2) / 3 * 4);
        std::vector<uint8_t> out(size);
        ASSERT_TRUE(decodeRecord(text, out.data(), size));
        EXPECT_EQ(out, bytes);
    }
}

TEST(RecordBase64, DecodingRejectsEverySloppyForm) {
    const std::string dev = encoded(counting(kDeviceRecordSize));  // 88 characters, ending in "=="
    ASSERT_EQ(dev.size(), 88u);
    ASSERT_EQ(dev.substr(86), "==");
    const std::string tuner = encoded(counting(kTunerRecordSize));  // 192 characters, no padding
    // Overwrites piece.size() characters at position at, so every damaged text keeps its length
    // unless a case changes the length on purpose.
    auto with = [](std::string text, size_t at, const std::string& piece) { return text.replace(at, piece.size(), piece); };
    const struct {
        const char* name;
        std::string text;
        size_t size;
    } cases[] = {
        {"87 characters", dev.substr(1), kDeviceRecordSize},
        {"89 characters", dev + "A", kDeviceRecordSize},
        {"empty", "", kDeviceRecordSize},
        {"character outside the alphabet", with(dev, 10, "*"), kDeviceRecordSize},
        {"URL-safe alphabet", with(dev, 10, "-"), kDeviceRecordSize},
        {"blank inside", with(dev, 40, " "), kDeviceRecordSize},
        {"padding in a middle group", with(dev, 2, "=="), kDeviceRecordSize},
        {"padding in the third place only", with(dev, 86, "=A"), kDeviceRecordSize},
        {"whole last group padding", with(dev, 84, "===="), kDeviceRecordSize},
        {"last group without padding", with(dev, 86, "AA"), kDeviceRecordSize},
        {"last group with one padding", with(dev, 86, "A="), kDeviceRecordSize},
        {"unused bits not zero", with(dev, 85, "B"), kDeviceRecordSize},
        {"tuner record with padding", with(tuner, 191, "="), kTunerRecordSize},
        {"tuner record as device record", tuner, kDeviceRecordSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The output is pre-filled with 0xEE so that any partial write before a rejection is
        // visible in the check that follows.
        std::vector<uint8_t> out(c.size, 0xEE);
        EXPECT_FALSE(decodeRecord(c.text, out.data(), c.size));
        EXPECT_EQ(out, std::vector<uint8_t>(c.size, 0xEE)) << "a rejected text changed the record";
    }
    // The unmodified texts are accepted, so each rejection above is about its one change.
    std::vector<uint8_t> out(kTunerRecordSize);
    EXPECT_TRUE(decodeRecord(dev, out.data(), kDeviceRecordSize));
    EXPECT_TRUE(decodeRecord(tuner, out.data(), kTunerRecordSize));
}

TEST(RecordMembers, StringMembersReplaceRecordsAndSetValidity) {
    ParamRecords records;
    records.tunerA.fill(0x44);
    records.tunerAValid = true;
    records.tunerB.fill(0x55);
    records.tunerBValid = true;
    const std::vector<uint8_t> dev = counting(kDeviceRecordSize, 1);
    // One character short of 192, so member "a" fails length checking.
    const std::string bad = encoded(counting(kTunerRecordSize)).substr(1);
    JsonValue message;
    // Members "dev", "a" and "b" feed the device record, tuner A and tuner B; "b" is a number, not
    // Base64 text.
    ASSERT_TRUE(parseJsonDocument(R"({"dev":")" + encoded(dev) + R"(","a":")" + bad + R"(","b":7})", message));

    decodeRecordMembers(message, records);
    EXPECT_TRUE(records.devValid);
    EXPECT_EQ(std::vector<uint8_t>(records.dev.begin(), records.dev.end()), dev);
    EXPECT_FALSE(records.tunerAValid) << "a rejected member marks its record as not received";
    EXPECT_EQ(records.tunerA[0], 0x44) << "a rejected member leaves the record's bytes";
    EXPECT_TRUE(records.tunerBValid) << "a member that is not a string changes nothing";
    // Index 143 is the last byte of a 144-byte tuner record.
    EXPECT_EQ(records.tunerB[143], 0x55);
}

// Fields sit at fixed byte offsets: RF frequency at 40 as an 8-byte double, AGC at 80 as a 4-byte
// integer, and gain reduction at 12.
TEST(RecordFields, LittleEndianValues) {
    TunerRecord record{};
    writeDouble(record.data(), record_field::kRfFrequency, 1.0);
    // Little-endian IEEE-754 bytes of 1.0, low byte first.
    const uint8_t one[8] = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
    EXPECT_TRUE(std::equal(one, one + 8, record.begin() + 40));
    EXPECT_DOUBLE_EQ(readDouble(record.data(), record_field::kRfFrequency), 1.0);
    writeInt32(record.data(), record_field::kAgc, -2);
    // -2 in two's complement, low byte first.
    const uint8_t minusTwo[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(std::equal(minusTwo, minusTwo + 4, record.begin() + 80));
    EXPECT_EQ(readInt32(record.data(), record_field::kAgc), -2);
    record[12] = 0x01;
    record[13] = 0x02;
    // The zero-initialised record holds 01 02 00 00 at offset 12, which reads little-endian as
    // 0x0201.
    EXPECT_EQ(readInt32(record.data(), record_field::kGainReduction), 0x0201);
}

}  // namespace
}  // namespace quorvan_net
