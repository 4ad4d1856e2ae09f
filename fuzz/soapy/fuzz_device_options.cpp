#include <SoapySDR/Types.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "protocol/server_info.h"
#include "soapy/device_options.h"

namespace {

// "key=value" fields split at ',' and new lines, as a device string holds them; the key
// ends at the first '='.
SoapySDR::Kwargs fieldsOf(const std::string& text) {
    SoapySDR::Kwargs args;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find_first_of(",\n", start), text.size());
        const std::string field = text.substr(start, end - start);
        const size_t equals = field.find('=');
        args[field.substr(0, equals)] = equals == std::string::npos ? "" : field.substr(equals + 1);
        start = end + 1;
    }
    return args;
}

// What is shown about a receiver opens the same server and never holds the link's token.
void checkShown(const quorvan_soapy::DeviceOptions& options) {
    quorvan_net::Receiver receiver;
    receiver.serial = "A1";
    const SoapySDR::Kwargs shown = quorvan_soapy::receiverArgs(receiver, options);
    const quorvan_net::ServerLink again = quorvan_net::parseServerLink(shown.at("link"));
    if (!again.valid() || !again.token.empty() || again.host != options.link.host || again.port != options.link.port)
        std::abort();
    if (shown.at("tuner") != std::to_string(options.tuner)) std::abort();
    if (shown.at("label").find('#') != std::string::npos) std::abort();
}

}  // namespace

// A device string's fields: read, or refused with the documented std::runtime_error.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const SoapySDR::Kwargs args = fieldsOf(std::string(reinterpret_cast<const char*>(data), size));
    quorvan_soapy::DeviceOptions options;
    try {
        options = quorvan_soapy::readOptions(args);
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).empty()) std::abort();
        return 0;
    }
    if (!options.link.valid()) std::abort();
    checkShown(options);
    return 0;
}
