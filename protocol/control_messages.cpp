/*
 * Builds the exact JSON texts the client sends and reads the server's messages with fixed
 * defaults. helloMessage, minMarginMessage, callMessage, channelRequestMessage and freshMessage
 * produce whole messages. selectDeviceArgs, parameterArgs and updateArgs produce argument
 * fragments that begin with a comma, so they can be passed as callMessage's args. Incoming
 * messages arrive as parsed JsonValue trees, and the readers here pull members through accessors
 * that never fail, so a missing or mistyped member gives a default rather than an error.
 * routeBinaryPrefix separately sorts binary frames by their leading bytes.
 */
#include "protocol/control_messages.h"

#include <cmath>
#include <cstdio>

#include "protocol/binary_prefix.h"
#include "protocol/c_locale_number.h"
#include "protocol/receiver_kinds.h"
#include "protocol/server_texts.h"

namespace quorvan_net {

namespace {

// "%.0f": whole numbers never carry a decimal separator, so the host's locale cannot
// change the text.
std::string wholeNumber(double value) {
    // With %.0f no double's text reaches this size, so snprintf never truncates the digits.
    char text[400];  // the largest double has 309 digits
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

// Puts quotation marks around encodeRecord's text directly; no character of it is escaped here.
std::string quotedRecord(const uint8_t* bytes, size_t size) { return "\"" + encodeRecord(bytes, size) + "\""; }

// A frequency member: a number, or a string as strtod reads it; anything else is 0.
double frequencyMember(const JsonValue& message, const std::string& key) {
    // member gives the shared null value for an absent key or a message that is not an object, and
    // that null falls through to the 0.0 return below.
    const JsonValue& value = member(message, key);
    if (value.kind == JsonValue::kNumber) return value.number;
    if (value.kind != JsonValue::kString) return 0.0;
    char* end = nullptr;
    // A string such as "1e9" gives 1000000000, and "abc" gives 0. end is not checked, so a string
    // with trailing text still yields its leading number.
    const double parsed = cLocaleStrtod(value.text.c_str(), &end);
    // "inf" and "nan" parse too, but no frequency is infinite.
    return std::isfinite(parsed) ? parsed : 0.0;
}

}  // namespace

// The auth object is added only for a non-empty token, and that token goes through jsonQuote.
// kProtocolName and kClientName are pasted between quotation marks without escaping.
std::string helloMessage(const std::string& token) {
    std::string text = "{\"type\":\"hello\",\"protocol\":\"";
    text += kProtocolName;
    text += "\",\"version\":1,\"client\":\"";
    text += kClientName;
    text += "\"";
    if (!token.empty()) text += ",\"auth\":{\"scheme\":\"token\",\"token\":" + jsonQuote(token) + "}";
    return text + "}";
}

// The margin is written as a plain decimal integer with no range check.
std::string minMarginMessage(int margin) {
    return "{\"type\":\"set_min_margin\",\"min_margin\":" + std::to_string(margin) + "}";
}

// fn is placed between quotation marks without jsonQuote. Because of the cast, an id of 4294967295
// prints as -1.
std::string callMessage(uint32_t id, const std::string& fn, const std::string& args) {
    // %d of the 32-bit counter, as the server echoes it back.
    return "{\"type\":\"call\",\"id\":" + std::to_string(static_cast<int32_t>(id)) + ",\"fn\":\"" + fn + "\"" + args +
           "}";
}

// rf_hz travels as a quoted whole number and rate as a bare one. For example, 100.3e6 and 2e6 give
// "rf_hz":"100300000","rate":2000000. Only tuner 0 and channel id 0 are ever requested.
std::string channelRequestMessage(double rfHz, double rate, bool fresh) {
    std::string text = "{\"type\":\"channels\",\"tuner\":0,\"list\":[{\"id\":0,\"rf_hz\":\"" + wholeNumber(rfHz) +
                       "\",\"rate\":" + wholeNumber(rate) + "}]";
    if (fresh) text += ",\"fresh\":true";
    return text + "}";
}

std::string freshMessage() { return "{\"type\":\"fresh\",\"tuner\":0}"; }

std::string selectDeviceArgs(const std::string& serial, int hwVer, int tuner) {
    // Only the two-tuner receiver is told which tuner; the choice is 2 or else 1, as for
    // the records.
    const int named = hasTwoTuners(hwVer) && tuner == 2 ? 2 : 1;
    // serial goes through jsonQuote, so quotation marks or control bytes in it are escaped. The
    // rspDuo fields are always sent with the same fixed values.
    return ",\"serial\":" + jsonQuote(serial) + ",\"tuner\":" + std::to_string(named) +
           ",\"rspDuoMode\":1,\"rspDuoSampleFreq\":0";
}

// A device record that is not valid is sent as JSON null, while the tuner record is sent whether
// or not it is valid. Tuner 2 goes under key b, and any other tuner number goes under a.
std::string parameterArgs(const ParamRecords& records, int tuner) {
    std::string text = ",\"dev\":";
    text += records.devValid ? quotedRecord(records.dev.data(), records.dev.size()) : "null";
    text += tuner == 2 ? ",\"b\":" : ",\"a\":";
    const TunerRecord& record = records.tuner(tuner);
    return text + quotedRecord(record.data(), record.size());
}

// Tuner 2 is written as 2 and every other value as 1, so tuner 0 gives "tuner":1 together with the
// a record. The reason bits are written as an unsigned decimal.
std::string updateArgs(const ParamRecords& records, int tuner, uint32_t reason) {
    return ",\"tuner\":" + std::string(tuner == 2 ? "2" : "1") + ",\"reason\":" + std::to_string(reason) +
           ",\"ext1\":0" + parameterArgs(records, tuner);
}

// A non-empty lastError wins. Otherwise err is printed, and an err that is missing, not whole or
// beyond int's range prints as 1, giving for example "select refused (error 1)".
std::string refusalText(const std::string& fn, const JsonValue& reply) {
    const std::string lastError = stringMember(reply, "lastError");
    if (!lastError.empty()) return fn + " refused: " + lastError;
    return fn + " refused (error " + std::to_string(intMember(reply, "err", 1)) + ")";
}

// A boolean false counts as zero because the reader stores it as 0.0. A string "0" or a missing
// err does not count.
bool replyErrIsStrictlyZero(const JsonValue& reply) {
    const JsonValue& err = member(reply, "err");
    return (err.kind == JsonValue::kBoolean || err.kind == JsonValue::kNumber) && err.number == 0.0;
}

// The compare covers only the lead's characters (sizeof minus the terminator), so only the start
// of the text is tested. An empty or shorter lastError compares unequal.
bool replySaysNotRunning(const JsonValue& reply) {
    return stringMember(reply, "lastError").compare(0, sizeof kNotRunningLead - 1, kNotRunningLead) == 0;
}

// Frames shorter than two bytes, or with a reserved bit set, are dropped. A full-band frame is
// taken only in a wide session, and its payload starts after one byte. A channel frame is taken
// only in a narrow session with a zero second byte and at least one payload byte, and its payload
// starts after two. Every other frame keeps the kDrop default.
BinaryRoute routeBinaryPrefix(const uint8_t* data, size_t size, bool narrow) {
    BinaryRoute route;
    if (size < 2 || (data[0] & kPrefixReservedBits) != 0) return route;
    if (data[0] == kFullBandPrefix && !narrow) {
        route.target = BinaryRoute::Target::kFullBand;
        route.offset = 1;
    } else if (data[0] == kChannelPrefix && narrow && data[1] == 0 && size > 2) {
        route.target = BinaryRoute::Target::kChannel;
        route.offset = 2;
    }
    return route;
}

// Each flag is true only for true or a non-zero number. users falls back to 0 when it is missing
// or not a whole number.
ControlMessage readControlMessage(const JsonValue& message) {
    ControlMessage control;
    control.you = flagMember(message, "you");
    control.may = flagMember(message, "may");
    control.running = flagMember(message, "running");
    control.controlled = flagMember(message, "controlled");
    control.users = intMember(message, "users", 0);
    return control;
}

// hasAt records only that an at member exists, of any kind, even null. fmax raises a missing, zero
// or negative decimation to 1.
ChanMessage readChanMessage(const JsonValue& message) {
    ChanMessage chan;
    chan.tuner = intMember(message, "tuner", 0);
    chan.id = intMember(message, "id", 0);
    chan.rfHz = frequencyMember(message, "rf_hz");
    chan.centreOffsetHz = frequencyMember(message, "centre_offset_hz");
    chan.hasAt = message.kind == JsonValue::kObject && message.members.count("at") != 0;
    chan.sampleRate = numberMember(message, "sample_rate");
    chan.decimation = std::fmax(numberMember(message, "decimation"), 1.0);
    chan.deviceRate = numberMember(message, "device_rate");
    return chan;
}

// A missing or non-array features member has no items, so the answer is false. Elements of other
// kinds are skipped.
bool featuresHoldChannels(const JsonValue& message) {
    for (const JsonValue& feature : member(message, "features").items)
        if (feature.kind == JsonValue::kString && feature.text == "channels") return true;
    return false;
}

// For example, -3.7 becomes -3 and 5e12 becomes INT32_MAX. Unlike intMember, a fraction is cut off
// here instead of rejected.
int truncatedNumberMember(const JsonValue& object, const std::string& key) {
    const JsonValue& value = member(object, key);
    if (value.kind != JsonValue::kNumber) return 0;
    // Held within int so that a huge number cannot overflow the conversion.
    const double truncated = std::trunc(value.number);
    if (truncated <= -2147483648.0) return INT32_MIN;
    if (truncated >= 2147483647.0) return INT32_MAX;
    return static_cast<int>(truncated);
}

// The lead is cut only when the reason starts with it; any other reason comes back whole.
std::string serverFullReason(const std::string& closeReason) {
    const size_t lead = sizeof kServerFullLead - 1;
    return closeReason.compare(0, lead, kServerFullLead) == 0 ? closeReason.substr(lead) : closeReason;
}

}  // namespace quorvan_net
