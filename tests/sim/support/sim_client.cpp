/*
 * Connects one client to the simulator and sorts its incoming messages: parsed JSON objects queue
 * in `texts` until a test takes them, while packets and format announcements become StreamItems in
 * `items` for the stream pipeline. Every waiting method scans what has already arrived, then calls
 * receiveOne with the time left, and throws once the deadline passes. handleText also keeps the
 * latest base64 "dev" and "a" records from replies and params. start copies those records, patches
 * them with setRecordDouble and sends them back through recordArgs. The base64 helpers and the
 * fixed-offset accessors work on those records.
 */
#include "sim_client.h"

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "protocol/binary_prefix.h"

namespace sim_test {

using quorvan_net::JsonValue;
using quorvan_net::StreamItem;

namespace {

using Clock = std::chrono::steady_clock;

// This goes negative once the deadline has passed, and callers treat anything ≤ 0 as a time-out.
int remainingMs(Clock::time_point deadline) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
}

}  // namespace

SimClient::SimClient(int port, bool secure, const std::string& pin, const std::string& path) {
    quorvan_net::Url url{secure, "127.0.0.1", port, path};
    socket = quorvan_net::wsConnect(url, "", pin, 5000);
}

void SimClient::send(const std::string& text) { quorvan_net::wsSendText(*socket, text); }

bool SimClient::receiveOne(int timeoutMs) {
    quorvan_net::WsMessage m;
    // The floor of 1 keeps the receive timeout positive even when the caller has 0 ms left; false
    // means nothing arrived in time.
    if (!quorvan_net::wsReceive(*socket, m, std::max(1, timeoutMs))) return false;
    if (!m.binary) {
        handleText(std::string(m.data.begin(), m.data.end()));
        return true;
    }
    // Routing prefixes: the full band, or the channel prefix and channel 0.
    if (m.data.size() >= 2 && m.data[0] == quorvan_net::kFullBandPrefix) {
        StreamItem item;
        item.kind = StreamItem::Kind::kFullBandPacket;
        item.bytes.assign(m.data.begin() + 1, m.data.end());
        items.push_back(std::move(item));
    } else if (m.data.size() >= 3 && m.data[0] == quorvan_net::kChannelPrefix && m.data[1] == 0) {
        StreamItem item;
        item.kind = StreamItem::Kind::kChannelPacket;
        item.bytes.assign(m.data.begin() + 2, m.data.end());
        items.push_back(std::move(item));
    }
    return true;
}

void SimClient::handleText(const std::string& text) {
    JsonValue v;
    // Text that isn't JSON, or isn't an object, is dropped and never reaches `texts`.
    if (!quorvan_net::parseJsonDocument(text, v) || v.kind != JsonValue::kObject) return;
    const std::string type = quorvan_net::stringMember(v, "type");
    // Only tuner 0 (or a message with no "tuner", read as 0) gives a full-band format item.
    if (type == "stream" && quorvan_net::intMember(v, "tuner", 0) == 0) {
        StreamItem item;
        item.kind = StreamItem::Kind::kFullBandFormat;
        item.rate = quorvan_net::numberMember(v, "sample_rate");
        items.push_back(std::move(item));
    } else if (type == "chan" && v.members.count("at") == 0) {
        StreamItem item;
        item.kind = StreamItem::Kind::kChannelFormat;
        item.rate = quorvan_net::numberMember(v, "sample_rate");
        // Any decimation below 1 is raised to 1.
        item.decimation = std::max(1.0, quorvan_net::numberMember(v, "decimation"));
        items.push_back(std::move(item));
    }
    // Records are replaced only when the field is a string, so a reply without them leaves the
    // earlier records in place.
    if (type == "reply" || type == "params") {
        const JsonValue& dev = quorvan_net::member(v, "dev");
        const JsonValue& a = quorvan_net::member(v, "a");
        if (dev.kind == JsonValue::kString) devRecord = base64Decode(dev.text);
        if (a.kind == JsonValue::kString) tunerRecord = base64Decode(a.text);
    }
    // Every parsed object is queued, including "stream" and "chan", so waitFor can still find
    // them.
    texts.push_back(std::move(v));
}

JsonValue SimClient::waitFor(const std::string& type, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The scan runs oldest first, so the earliest matching message is taken and the rest stay
        // in order.
        for (auto it = texts.begin(); it != texts.end(); ++it) {
            if (quorvan_net::stringMember(*it, "type") == type) {
                JsonValue v = std::move(*it);
                texts.erase(it);
                return v;
            }
        }
        const int left = remainingMs(deadline);
        // This check comes after the scan, so a message already queued is returned even with a
        // zero timeout.
        if (left <= 0) throw std::runtime_error("no \"" + type + "\" message from the simulator");
        receiveOne(left);
    }
}

void SimClient::greet(const std::string& token) {
    std::string hello = "{\"type\":\"hello\",\"protocol\":\"quorvan-iq\",\"version\":1,\"client\":\"quorvan-net\"";
    if (!token.empty()) hello += ",\"auth\":{\"scheme\":\"token\",\"token\":" + quorvan_net::jsonQuote(token) + "}";
    send(hello + "}");
    // Because waitFor scans the queue, "devices" can arrive before "welcome" and simply waits in
    // `texts`.
    welcome = waitFor("welcome");
    devices = waitFor("devices");
}

JsonValue SimClient::call(const std::string& fn, const std::string& args, int timeoutMs) {
    // Ids start at 1 and rise per client. A reply is matched by its id, and replies to other ids
    // stay queued.
    const int id = nextId_++;
    // `args` is pasted straight after the fn field, so it must be empty or start with a comma.
    send("{\"type\":\"call\",\"id\":" + std::to_string(id) + ",\"fn\":\"" + fn + "\"" + args + "}");
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        for (auto it = texts.begin(); it != texts.end(); ++it) {
            if (quorvan_net::stringMember(*it, "type") == "reply" && quorvan_net::intMember(*it, "id", 0) == id) {
                JsonValue v = std::move(*it);
                texts.erase(it);
                return v;
            }
        }
        const int left = remainingMs(deadline);
        if (left <= 0) throw std::runtime_error(fn + ": no reply from the simulator");
        receiveOne(left);
    }
}

// Whether a message arrived is ignored; this receives until the time is used up.
void SimClient::pump(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    int left;
    while ((left = remainingMs(deadline)) > 0) receiveOne(left);
}

size_t SimClient::packetCount() const {
    size_t n = 0;
    // Format items are not counted.
    for (const auto& i : items)
        if (i.kind == StreamItem::Kind::kFullBandPacket || i.kind == StreamItem::Kind::kChannelPacket) ++n;
    return n;
}

void SimClient::pumpPackets(size_t n, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // This counts every packet received so far, including earlier ones, so n is a total, not a
    // number of new packets.
    while (packetCount() < n) {
        const int left = remainingMs(deadline);
        if (left <= 0) throw std::runtime_error("too few packets from the simulator");
        receiveOne(left);
    }
}

void SimClient::pumpUntil(const std::function<bool()>& done, const std::string& what, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const int left = remainingMs(deadline);
        if (left <= 0) throw std::runtime_error("still waiting for " + what + " after " + std::to_string(timeoutMs) + " ms");
        receiveOne(left);
    }
}

JsonValue SimClient::start(const std::string& serial, double rate, double rfHz, int tuner) {
    JsonValue r = call("SelectDevice", ",\"serial\":" + quorvan_net::jsonQuote(serial) + ",\"tuner\":" +
                                           std::to_string(tuner) + ",\"rspDuoMode\":1,\"rspDuoSampleFreq\":0");
    // A reply without "err" reads as 1 and is returned as a failure.
    if (quorvan_net::intMember(r, "err", 1) != 0) return r;
    r = call("GetDeviceParams");
    if (quorvan_net::intMember(r, "err", 1) != 0) return r;
    // GetDeviceParams' reply passed through handleText before call returned it, so devRecord is
    // already fresh. The copies keep the saved records unchanged.
    std::vector<uint8_t> dev = devRecord;
    // Tuner 2 takes its record from this reply's "b" field, and every other tuner uses the saved
    // "a" record.
    std::vector<uint8_t> rec = tuner == 2 ? base64Decode(quorvan_net::stringMember(r, "b")) : tunerRecord;
    // Each write is skipped silently if the record is too short to hold 8 bytes at that offset.
    setRecordDouble(dev, 8, rate);
    setRecordDouble(rec, 40, rfHz);
    return call("Init", recordArgs(dev, rec, tuner));
}

std::string recordArgs(const std::vector<uint8_t>& dev, const std::vector<uint8_t>& tuner, int tunerNumber) {
    // Tuner 2's record goes under "b", and every other tuner's under "a".
    return ",\"dev\":\"" + base64Encode(dev) + "\"," + (tunerNumber == 2 ? "\"b\":\"" : "\"a\":\"") +
           base64Encode(tuner) + "\"";
}

std::string base64Encode(const std::vector<uint8_t>& bytes) {
    static const char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each 3-byte group gives 4 characters, padded with '=' past the end. For example, "Ma"
    // (0x4D,0x61) gives g=0x4D6100, which yields indices 19, 22 and 4 and so "TWE=".
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t g = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) g |= uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) g |= bytes[i + 2];
        out += a[(g >> 18) & 63];
        out += a[(g >> 12) & 63];
        out += i + 1 < bytes.size() ? a[(g >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? a[g & 63] : '=';
    }
    return out;
}

std::vector<uint8_t> base64Decode(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else break;
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        // A byte is emitted whenever 8 bits are buffered, taking the 8 above the leftover bits.
        // High bits shifted out of `acc` are never read, and a remainder under 8 bits is dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

double recordDouble(const std::vector<uint8_t>& r, size_t offset) {
    double v = 0;
    // The bytes are copied in host byte order, and an out-of-range read returns 0.
    if (offset + 8 <= r.size()) std::memcpy(&v, r.data() + offset, 8);
    return v;
}
void setRecordDouble(std::vector<uint8_t>& r, size_t offset, double v) {
    if (offset + 8 <= r.size()) std::memcpy(r.data() + offset, &v, 8);
}
int32_t recordInt32(const std::vector<uint8_t>& r, size_t offset) {
    int32_t v = 0;
    if (offset + 4 <= r.size()) std::memcpy(&v, r.data() + offset, 4);
    return v;
}
void setRecordInt32(std::vector<uint8_t>& r, size_t offset, int32_t v) {
    if (offset + 4 <= r.size()) std::memcpy(r.data() + offset, &v, 4);
}

}  // namespace sim_test
