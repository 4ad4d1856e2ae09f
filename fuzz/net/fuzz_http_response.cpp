/*
 * Feeds the input to readHttpResponse as a server's reply, in pieces the input chooses, then
 * decodes the same raw bytes as a chunked body. Neither may yield more body bytes than the input
 * holds.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "feed_connection.h"
#include "net/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FeedConnection connection(data, size);
    try {
        quorvan_net::HttpResponse response = quorvan_net::readHttpResponse(connection, 60000);
        if (response.body.size() > size) std::abort();  // never more body than bytes received
    } catch (const quorvan_net::NetError&) {
    }
    const std::string raw(reinterpret_cast<const char*>(data), size);
    if (quorvan_net::decodeChunkedBody(raw).size() > size) std::abort();
    return 0;
}
