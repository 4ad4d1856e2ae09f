#pragma once

// What a SoapySDR device string asks for ("driver=quorvan,link=…,serial=…"), and the texts
// shown about a receiver, which never hold the link's token.

#include <SoapySDR/Types.hpp>

#include <string>

#include "net/url.h"
#include "protocol/server_info.h"

namespace quorvan_soapy {

inline constexpr const char* kDriverKey = "quorvan";
inline constexpr const char* kTokenFileKey = "token_file";

struct DeviceOptions {
    quorvan_net::ServerLink link;  // its token from the link, token_file or token_ref
    bool tokenInLink = false;      // the link= text itself holds the token
    std::string tokenFile;         // where the token was read from, "" when not from a file
    std::string unknownTokenRef;   // a token_ref this process never gave for this link: opened without a token
    std::string serial;        // "": the server's first receiver
    int tuner = 1;
    std::string pin;           // the certificate fingerprint trusted for https links
    int margin = 10;
    double narrowRate = 0;
};

// Throws std::runtime_error with the tool's text for a missing or bad link or a bad number,
// and for a token file that is not private or a token given twice.
DeviceOptions readOptions(const SoapySDR::Kwargs& args);

// "Quorvan RSP1A A1 @ host".
std::string receiverLabel(const quorvan_net::Receiver& receiver, const quorvan_net::ServerLink& link);

// The find result for one receiver of the server behind `options`: the link without its
// token, and in the token's place the token_file it came from or a token_ref.
SoapySDR::Kwargs receiverArgs(const quorvan_net::Receiver& receiver, const DeviceOptions& options);

}  // namespace quorvan_soapy
