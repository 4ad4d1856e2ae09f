/*
 * After the first byte, as many bytes as that byte's value (capped at what remains) count as read
 * with the upgrade answer, and the rest arrives through FeedConnection. Up to 10000 messages are
 * read, or fewer if a NetError comes first.
 */
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "feed_connection.h"
#include "net/websocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // The first byte decides how much arrived together with the upgrade answer.
    std::size_t initial = size > 0 ? std::min<std::size_t>(data[0], size - 1) : 0;
    const uint8_t* rest = size > 0 ? data + 1 : data;
    std::size_t restSize = size > 0 ? size - 1 : 0;
    quorvan_net::WebSocket socket(std::make_unique<FeedConnection>(rest + initial, restSize - initial),
                                  std::vector<uint8_t>(rest, rest + initial));
    quorvan_net::WsMessage message;
    try {
        for (int i = 0; i < 10000; ++i) {
            if (quorvan_net::wsReceive(socket, message, 60000) && message.data.size() > size) std::abort();
        }
    } catch (const quorvan_net::NetError&) {
    }
    quorvan_net::wsClose(socket);
    return 0;
}
