// A session fed arbitrary server messages and menu requests between them: whatever the
// server says, the session either carries on or ends with a NetError.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/net_error.h"
#include "client/session.h"

namespace {

using namespace quorvan_net;

// Swallows what the session sends and never delivers a message, so only the fuzz records reach the
// session.
class NullChannel : public MessageChannel {
public:
    void sendText(const std::string& text) override { sentBytes += text.size(); }
    bool receive(WsMessage&, int) override { return false; }
    void close() override {}
    size_t sentBytes = 0;
};

// Never asks the session to stop. Requests come from the RequestBlock that the records fill, and
// stream items are only counted.
class CountingHost : public SessionHost {
public:
    bool stopRequested() const override { return false; }
    StopFlag stopFlag() const override { return nullptr; }
    StatusBoard& statusBoard() override { return status; }
    PendingRequests takeRequests(bool tuneDue) override { return requests.take(tuneDue); }
    void pushStreamItem(StreamItem item) override { queuedBytes += item.bytes.size(); }
    void clearStreamQueue() override { queuedBytes = 0; }
    // exchange(0) clears the flag, so each fresh request is reported once.
    bool takeFreshRequest() override { return fresh.exchange(0) != 0; }

    StatusBoard status;
    RequestBlock requests;
    std::atomic<uint8_t> fresh{0};
    size_t queuedBytes = 0;
};

// Input: a mode byte, then records of (operation byte, length byte, bytes).
void run(const uint8_t* data, size_t size) {
    if (size < 1) return;
    CountingHost host;
    StreamRequest request;
    request.serial = "S";
    // The mode byte's bits: 0x80 picks hwVer 3, 0x40 tuner 2, 0x01 a 48000 narrow rate, 0x02 a
    // token and 0x04 a running session. For example, 0x45 gives tuner 2, rate 48000, running,
    // hwVer 255 and no token.
    request.hwVer = data[0] & 0x80 ? 3 : 255;
    request.tuner = data[0] & 0x40 ? 2 : 1;
    request.narrowRate = data[0] & 0x01 ? 48000 : 0;
    ServerLink link{false, "127.0.0.1", 8073, "", data[0] & 0x02 ? "token" : ""};
    Session s(host, link, "", request);
    s.socket = std::make_unique<NullChannel>();
    s.running = (data[0] & 0x04) != 0;
    size_t at = 1;
    // A lone trailing byte cannot form a record and is ignored.
    while (at + 2 <= size) {
        const uint8_t op = data[at];
        // The length byte is clipped to what is left: with 10 bytes, at 7 and a length byte of
        // 200, length is 1.
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const uint8_t* body = data + at + 2;
        at += 2 + length;
        switch (op % 5) {
        case 0:
            handleText(s, std::string(reinterpret_cast<const char*>(body), length));
            break;
        case 1: {
            WsMessage m{true, std::vector<uint8_t>(body, body + length)};
            routeBinary(s, m);
            break;
        }
        case 2:
            // Length 3 with op 7 sets 30000007.
            host.requests.setFrequency(length * 1e7 + op);
            s.lastTuneTime = {};
            serveRequests(s);
            break;
        case 3:
            host.requests.setGains({op, int(length), op & 1});
            serveRequests(s);
            break;
        default:
            host.fresh = 1;
            serveRequests(s);
            break;
        }
    }
}

}  // namespace

// Any exception other than NetError leaves this function and counts as a failure.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        run(data, size);
    } catch (const NetError&) {
        // The session ends: a server event or a refused call restarting the receiver.
    }
    return 0;
}
