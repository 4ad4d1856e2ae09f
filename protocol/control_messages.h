#pragma once

// The exact texts the client sends, and the reading rules of what the server sends.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/close_codes.h"
#include "protocol/event_numbers.h"
#include "protocol/json_value.h"
#include "protocol/param_records.h"
#include "protocol/update_reasons.h"

namespace quorvan_net {

constexpr const char* kProtocolName = "quorvan-iq";
constexpr const char* kClientName = "quorvan-net";

std::string helloMessage(const std::string& token);
std::string minMarginMessage(int margin);
// args is empty or begins with a comma.
std::string callMessage(uint32_t id, const std::string& fn, const std::string& args);
std::string channelRequestMessage(double rfHz, double rate, bool fresh);
std::string freshMessage();

std::string selectDeviceArgs(const std::string& serial, int hwVer, int tuner);
// ,"dev":... and the chosen tuner's record.
std::string parameterArgs(const ParamRecords& records, int tuner);
std::string updateArgs(const ParamRecords& records, int tuner, uint32_t reason);

// "fn refused: lastError" or "fn refused (error N)".
// A full server's close reason without its "server full: " lead.
std::string serverFullReason(const std::string& closeReason);

std::string refusalText(const std::string& fn, const JsonValue& reply);
// "err" is a boolean or number that is integral and zero.
bool replyErrIsStrictlyZero(const JsonValue& reply);
// "lastError" begins with "not running".
bool replySaysNotRunning(const JsonValue& reply);

// Where a binary message goes: its payload starts at `offset`.
struct BinaryRoute {
    enum class Target { kDrop, kFullBand, kChannel };
    Target target = Target::kDrop;
    size_t offset = 0;
};
// Applies the prefix rules for a session in the given mode (narrow: a channel).
BinaryRoute routeBinaryPrefix(const uint8_t* data, size_t size, bool narrow);

// Server messages, read with their defaults.
struct ControlMessage {
    bool you = false, may = false, running = false, controlled = false;
    int users = 0;
};
ControlMessage readControlMessage(const JsonValue& message);

struct ChanMessage {
    int tuner = 0, id = 0;
    double rfHz = 0, centreOffsetHz = 0;
    bool hasAt = false;
    double sampleRate = 0;
    double decimation = 1.0;  // at least 1
    double deviceRate = 0;
};
ChanMessage readChanMessage(const JsonValue& message);

// "features" is an array holding the string "channels".
bool featuresHoldChannels(const JsonValue& message);
// A number member truncated toward zero; 0 for any other kind or when absent.
int truncatedNumberMember(const JsonValue& object, const std::string& key);

}  // namespace quorvan_net
