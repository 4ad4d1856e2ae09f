// Every reader of what a server sends, on one text: the control messages, the parameter
// records, the family information, the greeting and the description document.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "protocol/control_messages.h"
#include "protocol/device_params.h"
#include "protocol/param_records.h"
#include "client/server_probe.h"

namespace {

using namespace quorvan_net;

void readMessage(const JsonValue& message, std::size_t textSize) {
    const ChanMessage chan = readChanMessage(message);
    if (!(chan.decimation >= 1.0) || !std::isfinite(chan.rfHz + chan.centreOffsetHz)) std::abort();
    (void)readControlMessage(message);
    (void)refusalText("Init", message);
    (void)replyErrIsStrictlyZero(message);
    (void)replySaysNotRunning(message);

    ParamRecords records;
    decodeRecordMembers(message, records);
    if (records.devValid) {
        // A record that decodes is spelled exactly as it is encoded again.
        if (encodeRecord(records.dev.data(), records.dev.size()) != stringMember(message, "dev")) std::abort();
    }
    for (int tuner : {1, 2}) (void)readBack(records, tuner);

    const DeviceInfo info = applyInfo(message, 129);
    // Steps come from the text's arrays, or from a count bounded by the record's byte.
    if (info.gainSteps.size() > textSize && info.gainSteps.size() > 256) std::abort();
    (void)rangesText(info.ranges);
    for (const Receiver& r : readReceivers(message))
        if (r.serial.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    JsonValue message;
    if (parseJsonDocument(text, message)) readMessage(message, size);

    ProbeProgress progress;
    progress.take(text);

    HttpResponse response;
    response.status = 200;
    response.body = text;
    try {
        const ServerDescription d = readDescription(ServerLink{false, "127.0.0.1", 8073, "", ""}, response);
        if (!d.endpoint.valid() || d.endpoint.path.empty() || d.endpoint.path[0] != '/') std::abort();
    } catch (const NetError&) {
        // Not a description: the probe reports it.
    }
    return 0;
}
