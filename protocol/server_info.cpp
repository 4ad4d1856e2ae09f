/*
 * Builds a ServerInfo from the greeting messages a server sends while it is probed.
 * ProbeProgress::take parses each text within kMessageLimits and acts on its "type". A "welcome"
 * or "hello" fills the channel flag and the margin, and a "devices" message fills the receiver
 * list through readReceivers and readReceiver. done() turns true once both have been seen, in
 * either order.
 */
#include "protocol/server_info.h"

#include "protocol/control_messages.h"
#include "protocol/receiver_kinds.h"

namespace quorvan_net {

namespace {

Receiver readReceiver(const JsonValue& device) {
    Receiver r;
    r.serial = stringMember(device, "serial");
    r.hwVer = intMember(device, "hwVer", 0);
    r.dualTuner = hasTwoTuners(r.hwVer);
    r.name = stringMember(member(device, "usb"), "name");
    const JsonValue& shared = member(device, "shared");
    r.shared = shared.kind == JsonValue::kObject;
    r.running = r.shared && flagMember(shared, "running");
    // A shared receiver is never counted as in use even if "busy" is set, and "running" is read
    // only for shared receivers.
    r.inUse = flagMember(device, "busy") && !r.shared;
    for (const JsonValue& rate : member(device, "rates").items)
        if (numberOf(rate) > 0) r.rates.push_back(numberOf(rate));
    r.maxRate = numberMember(device, "max_rate");
    return r;
}

}  // namespace

std::vector<Receiver> readReceivers(const JsonValue& devicesMessage) {
    std::vector<Receiver> receivers;
    for (const JsonValue& device : member(devicesMessage, "devices").items) {
        Receiver r = readReceiver(device);
        // A device without a serial is left out of the list.
        if (!r.serial.empty()) receivers.push_back(std::move(r));
    }
    return receivers;
}

JsonParse ProbeProgress::take(const std::string& text) {
    JsonValue message;
    const JsonParse parse = parseJsonDocument(text, message, kMessageLimits);
    // A failed parse or a document that is not an object changes nothing, but its parse result is
    // still returned to the caller.
    if (!parse || message.kind != JsonValue::kObject) return parse;
    const std::string type = stringMember(message, "type");
    if (type == "welcome" || type == "hello") {
        info.channels = featuresHoldChannels(message);
        // max_margin is overwritten only when present, so a later greeting without it keeps the
        // earlier value. A later "devices" message replaces the receiver list whole.
        if (message.members.count("max_margin")) info.maxMargin = truncatedNumberMember(message, "max_margin");
        welcomeSeen = true;
    } else if (type == "devices") {
        info.receivers = readReceivers(message);
        devicesSeen = true;
    }
    return parse;
}

}  // namespace quorvan_net
