#include "soapy/device_options.h"

#include <stdexcept>

#include "client/receiver_check.h"
#include "protocol/receiver_kinds.h"

namespace quorvan_soapy {

namespace {

std::string argOr(const SoapySDR::Kwargs& args, const std::string& key, const std::string& fallback) {
    const auto it = args.find(key);
    return it == args.end() ? fallback : it->second;
}

double numberArg(const SoapySDR::Kwargs& args, const std::string& key, double fallback) {
    const auto it = args.find(key);
    if (it == args.end() || it->second.empty()) return fallback;
    try {
        size_t used = 0;
        const double value = std::stod(it->second, &used);
        if (used == it->second.size()) return value;
    } catch (const std::exception&) {
    }
    throw std::runtime_error(key + "=" + it->second + ": not a number");
}

}  // namespace

DeviceOptions readOptions(const SoapySDR::Kwargs& args) {
    DeviceOptions o;
    o.linkArgument = argOr(args, "link", "");
    const std::string problem = quorvan_net::serverLinkProblem(o.linkArgument);
    if (!problem.empty()) throw std::runtime_error(receiver_check::invalidLinkText(problem));
    o.link = quorvan_net::parseServerLink(o.linkArgument);
    o.serial = argOr(args, "serial", "");
    o.tuner = static_cast<int>(numberArg(args, "tuner", 1));
    o.pin = argOr(args, "pin", "");
    o.margin = static_cast<int>(numberArg(args, "margin", o.margin));
    o.narrowRate = numberArg(args, "narrow", 0);
    return o;
}

std::string receiverLabel(const quorvan_net::Receiver& receiver, const quorvan_net::ServerLink& link) {
    return std::string("Quorvan ") + quorvan_net::receiverKindName(receiver.hwVer) + " " + receiver.serial + " @ " +
           quorvan_net::hostText(link.host);
}

SoapySDR::Kwargs receiverArgs(const quorvan_net::Receiver& receiver, const DeviceOptions& options) {
    SoapySDR::Kwargs args;
    args["driver"] = kDriverKey;
    args["link"] = options.linkArgument;
    args["serial"] = receiver.serial;
    args["tuner"] = std::to_string(options.tuner);
    args["label"] = receiverLabel(receiver, options.link);
    if (!options.pin.empty()) args["pin"] = options.pin;
    return args;
}

}  // namespace quorvan_soapy
