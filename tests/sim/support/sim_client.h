#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/websocket.h"
#include "protocol/json_value.h"
#include "stream/stream_item.h"

namespace sim_test {

// One user of the simulator over the project's own WebSocket client. Text messages are
// kept in arrival order until a test takes them; binary messages and the "stream"/"chan"
// announcements become StreamItems, the way the session thread turns them into queue items.
class SimClient {
public:
    SimClient(int port, bool secure = false, const std::string& pin = "", const std::string& path = "/iq");

    void send(const std::string& text);
    // hello (with the token when not empty); waits for the welcome and the device list.
    void greet(const std::string& token = "");
    // Sends a call and waits for its reply.
    quorvan_net::JsonValue call(const std::string& fn, const std::string& args = "", int timeoutMs = 5000);
    // Receives until a text message of this type arrives and returns it; throws on time-out.
    quorvan_net::JsonValue waitFor(const std::string& type, int timeoutMs = 5000);
    // Receives for this long (or until the connection fails, which is rethrown).
    void pump(int ms);
    // Receives until at least n packet items have arrived; throws on time-out.
    void pumpPackets(size_t n, int timeoutMs = 10000);
    // Receives message by message until `done` holds; throws, naming `what`, on time-out.
    void pumpUntil(const std::function<bool()>& done, const std::string& what, int timeoutMs = 20000);

    // Select, read parameters and start a receiver at a rate and frequency, as a client in
    // control does; returns the Init reply.
    quorvan_net::JsonValue start(const std::string& serial, double rate, double rfHz, int tuner = 1);

    quorvan_net::JsonValue welcome;
    quorvan_net::JsonValue devices;
    std::deque<quorvan_net::JsonValue> texts;        // not yet taken by waitFor
    std::vector<quorvan_net::StreamItem> items;      // formats and packets, in order
    size_t packetCount() const;
    std::unique_ptr<quorvan_net::WebSocket> socket;

    std::vector<uint8_t> devRecord, tunerRecord;     // from the latest reply or params with records

private:
    bool receiveOne(int timeoutMs);
    void handleText(const std::string& text);
    int nextId_ = 1;
};

// "," "dev":..., "a":... parameter arguments built from records.
std::string recordArgs(const std::vector<uint8_t>& dev, const std::vector<uint8_t>& tuner, int tunerNumber = 1);
std::vector<uint8_t> base64Decode(const std::string& text);
std::string base64Encode(const std::vector<uint8_t>& bytes);

double recordDouble(const std::vector<uint8_t>& r, size_t offset);
void setRecordDouble(std::vector<uint8_t>& r, size_t offset, double v);
int32_t recordInt32(const std::vector<uint8_t>& r, size_t offset);
void setRecordInt32(std::vector<uint8_t>& r, size_t offset, int32_t v);

}  // namespace sim_test
