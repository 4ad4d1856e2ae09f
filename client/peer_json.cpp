/*
 * Turns a JSON parse that hit the reader's limits into a protocol NetError built from the text's
 * name, its byte count and the limits.
 */
#include "client/peer_json.h"

#include "net/net_error.h"

namespace quorvan_net {

void refuseIfTooLarge(const JsonParse& parse, const std::string& what, std::size_t bytes, const JsonLimits& limits) {
    if (parse.tooLarge()) throw NetError(jsonTooLargeText(what, bytes, limits), NetErrorKind::kProtocol);
}

}  // namespace quorvan_net
