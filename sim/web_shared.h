#pragma once

// Included by server.cpp only: Boost.Beast and Asio stay in one translation unit.
#include <atomic>
#include <cstdint>
#include <string>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "http_policy.h"
#include "hub.h"
#include "server.h"

namespace quorvan_sim::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

// What every connection of the front reads: the hub, the settings and the HTTP faults.
struct Shared {
    Hub& hub;
    LineSink log;
    ServerSettings settings;
    std::string wsPath;
    HttpPolicy policy;
    std::atomic<uint16_t> altPort{0};
};

}  // namespace quorvan_sim::web
