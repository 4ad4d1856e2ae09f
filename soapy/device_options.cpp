/*
 * Turns a SoapySDR device string into DeviceOptions, and turns a found receiver back into device
 * arguments. readOptions checks the link first, then takes the token from one place only: the
 * link, a token_file, or a token_ref looked up with the link's text. A ref that yields nothing is
 * kept in unknownTokenRef, and the device opens without a token. receiverArgs writes the token's
 * source, a file name or a new reference, in place of the token. Bad numbers throw
 * std::runtime_error naming the key and its text.
 */
#include "soapy/device_options.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "client/receiver_check.h"
#include "net/clean_text.h"
#include "net/private_file.h"
#include "net/token_file.h"
#include "protocol/receiver_kinds.h"
#include "soapy/token_refs.h"

namespace quorvan_soapy {

namespace {

// A key given with an empty value returns that empty value, not the fallback.
std::string argOr(const SoapySDR::Kwargs& args, const std::string& key, const std::string& fallback) {
    const auto it = args.find(key);
    return it == args.end() ? fallback : it->second;
}

std::runtime_error notANumber(const std::string& key, const std::string& value) {
    return std::runtime_error(key + "=" + value + ": not a number");
}

// Infinities and NaN, which std::stod reads, are refused as well.
double numberArg(const SoapySDR::Kwargs& args, const std::string& key, double fallback) {
    // An empty value counts as absent. "2.4e6" gives 2400000, while "2.4M" throws, since stod
    // stops before the M; stod's own exceptions become the same message.
    const auto it = args.find(key);
    if (it == args.end() || it->second.empty()) return fallback;
    try {
        size_t used = 0;
        const double value = std::stod(it->second, &used);
        if (used == it->second.size() && std::isfinite(value)) return value;
    } catch (const std::exception&) {
    }
    throw notANumber(key, it->second);
}

// A fraction is cut off; a number beyond an int's range is refused.
int intArg(const SoapySDR::Kwargs& args, const std::string& key, int fallback) {
    // Worked cases: "1.9" gives 1 and "3e9" throws. args.at only runs with the key present,
    // because a missing key yields the fallback, which is an int and so in range.
    const double value = numberArg(args, key, fallback);
    if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
        return static_cast<int>(value);
    throw notANumber(key, args.at(key));
}

}  // namespace

DeviceOptions readOptions(const SoapySDR::Kwargs& args) {
    DeviceOptions o;
    const std::string link = argOr(args, "link", "");
    const std::string problem = quorvan_net::serverLinkProblem(link);
    if (!problem.empty()) throw std::runtime_error(receiver_check::invalidLinkText(problem));
    o.link = quorvan_net::parseServerLink(link);
    o.tokenInLink = !o.link.token.empty();
    o.tokenFile = argOr(args, kTokenFileKey, "");
    if (!o.tokenFile.empty()) {
        if (o.tokenInLink)
            throw std::runtime_error("token_file= and a link with its own #token= cannot go together: give the token once");
        try {
            o.link.token = quorvan_net::readTokenFile(o.tokenFile);
        } catch (const quorvan_net::FileError& e) {
            throw std::runtime_error(std::string("token_file=: ") + e.what());
        }
    }
    const std::string ref = argOr(args, kTokenRefKey, "");
    // A ref is consulted only when neither the link nor a file gave a token.
    if (o.link.token.empty() && !ref.empty()) {
        o.link.token = tokenOfRef(ref, quorvan_net::linkText(o.link));
        if (o.link.token.empty()) o.unknownTokenRef = ref;
    }
    o.serial = argOr(args, "serial", "");
    o.tuner = intArg(args, "tuner", o.tuner);
    o.pin = argOr(args, "pin", "");
    o.margin = intArg(args, "margin", o.margin);
    o.narrowRate = numberArg(args, "narrow", 0);
    return o;
}

std::string receiverLabel(const quorvan_net::Receiver& receiver, const quorvan_net::ServerLink& link) {
    return std::string("Quorvan ") + quorvan_net::receiverKindName(receiver.hwVer) + " " +
           quorvan_net::cleanText(receiver.serial) + " @ " +
           quorvan_net::hostText(link.host);
}

SoapySDR::Kwargs receiverArgs(const quorvan_net::Receiver& receiver, const DeviceOptions& options) {
    SoapySDR::Kwargs args;
    args["driver"] = kDriverKey;
    args["link"] = quorvan_net::linkText(options.link);
    // A token file is named again, which outlives this process; any other token gets a reference.
    if (!options.tokenFile.empty())
        args[kTokenFileKey] = options.tokenFile;
    else if (!options.link.token.empty())
        args[kTokenRefKey] = tokenRef(options.link.token, quorvan_net::linkText(options.link));
    // The serial goes in as given; only the label uses its cleaned text.
    args["serial"] = receiver.serial;
    args["tuner"] = std::to_string(options.tuner);
    args["label"] = receiverLabel(receiver, options.link);
    if (!options.pin.empty()) args["pin"] = options.pin;
    return args;
}

}  // namespace quorvan_soapy
