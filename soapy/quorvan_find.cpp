#include "soapy/quorvan_find.h"

#include <SoapySDR/Logger.h>

#include <stdexcept>
#include <string>

#include "client/error_text.h"
#include "client/receiver_check.h"
#include "client/server_probe.h"
#include "net/clean_text.h"
#include "soapy/network_find.h"
#include "soapy/quorvan_device.h"

namespace quorvan_soapy {

namespace {

// As long as the plug-in's and the tool's probes wait.
constexpr int kProbeTimeoutMs = 8000;

// The probe's failure as the tool words it; an untrusted certificate also logs its
// fingerprint, to be passed back as pin=.
quorvan_net::ServerInfo probe(const DeviceOptions& options) {
    try {
        return quorvan_net::probeServer(options.link, options.pin, kProbeTimeoutMs);
    } catch (const quorvan_net::NetError& error) {
        if (auto* cert = dynamic_cast<const quorvan_net::CertError*>(&error))
            SoapySDR_logf(SOAPY_SDR_ERROR, "fingerprint: %s", cert->fingerprint.c_str());
        throw std::runtime_error(quorvan_net::userErrorText(error, quorvan_net::ErrorSetting::kProbe));
    }
}

// Host programs show and save device strings, and the token in a link goes with them.
void warnOfTokenInLink(const DeviceOptions& options) {
    if (options.tokenInLink)
        SoapySDR_log(SOAPY_SDR_WARNING,
                     "quorvan: the link carries its #token=, and programs show and save device strings; "
                     "token_file=PATH keeps the token out of them");
}

// The receivers of the server behind args' link; nothing (the reason logged) when it fails.
void findAt(const SoapySDR::Kwargs& args, SoapySDR::KwargsList& found) {
    try {
        const DeviceOptions options = readOptions(args);
        warnOfTokenInLink(options);
        for (const auto& receiver : probe(options).receivers) {
            if (!options.serial.empty() && options.serial != receiver.serial) continue;
            // Programs print what a find returns; a serial that would steer a terminal is no
            // receiver's.
            if (quorvan_net::cleanText(receiver.serial) != receiver.serial) {
                SoapySDR_logf(SOAPY_SDR_WARNING, "quorvan: not listed: a receiver whose serial holds control characters (%s)",
                              quorvan_net::cleanText(receiver.serial).c_str());
                continue;
            }
            found.push_back(receiverArgs(receiver, options));
        }
    } catch (const std::exception& e) {
        SoapySDR_logf(SOAPY_SDR_ERROR, "quorvan: %s", quorvan_net::cleanText(e.what()).c_str());
    }
}

}  // namespace

// Without a link the local network is asked, but only when this driver was named: listing
// every program's devices should not wait on the network.
SoapySDR::KwargsList findQuorvan(const SoapySDR::Kwargs& args) {
    SoapySDR::KwargsList found;
    if (args.count("link") != 0) {
        findAt(args, found);
    } else if (args.count("driver") != 0) {
        // A token file names no server: its token goes to none that answers a discovery.
        SoapySDR::Kwargs withoutToken = args;
        if (withoutToken.erase(kTokenFileKey) != 0)
            SoapySDR_log(SOAPY_SDR_WARNING, "quorvan: token_file= is used only together with link=");
        // A token_ref stays: it is redeemed only for the very link it was made for.
        for (const std::string& link : discoveredLinks()) {
            SoapySDR::Kwargs withLink = withoutToken;
            withLink["link"] = link;
            findAt(withLink, found);
        }
    }
    return found;
}

SoapySDR::Device* makeQuorvan(const SoapySDR::Kwargs& args) {
    const DeviceOptions options = readOptions(args);
    warnOfTokenInLink(options);
    // A saved device string outlives its reference, and a reference serves only the link it
    // was made for: the user hears why control is not offered.
    if (!options.unknownTokenRef.empty())
        SoapySDR_logf(SOAPY_SDR_WARNING,
                      "quorvan: token_ref=%s is from another program run or for another server; opening "
                      "without a token (give token_file=PATH to have one)",
                      options.unknownTokenRef.c_str());
    const quorvan_net::ServerInfo info = probe(options);
    if (info.receivers.empty()) throw std::runtime_error("no receiver on this server");
    const std::string serial = options.serial.empty() ? info.receivers.front().serial : options.serial;
    const quorvan_net::Receiver* receiver = receiver_check::find(info, serial);
    if (!receiver) {
        quorvan_net::StreamRequest asked;
        asked.serial = serial;
        throw std::runtime_error(receiver_check::problem(info, asked));
    }
    return new QuorvanDevice(options, info, *receiver);
}

}  // namespace quorvan_soapy
