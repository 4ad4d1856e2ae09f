/*
 * Serves HTTP on a plain or TLS stream. Each request is read with a 30-second timeout. A WebSocket
 * upgrade on the configured path hands the stream to a WsSession. A GET or HEAD of the description
 * path gets the description or the fault the console ordered, and any other request gets a
 * plain-text error. After each response the session reads the next request on keep-alive or else
 * shuts the stream down. Every async handler holds a shared_ptr to the session, which keeps it
 * alive until the last handler ends.
 */
#pragma once

// Included by server.cpp only: Boost.Beast and Asio stay in one translation unit.
#include <memory>
#include <mutex>
#include <string>

#include "server_messages.h"
#include "web_shared.h"
#include "ws_session.h"

namespace quorvan_sim::web {

// The path of a request target, without its query.
inline std::string targetPath(beast::string_view target) {
    // "/x/iqd.json?v=1" gives "/x/iqd.json"; a target without "?" is returned whole.
    std::string t(target);
    const auto q = t.find('?');
    return q == std::string::npos ? t : t.substr(0, q);
}

// The host of a Host header, without its port.
inline std::string hostOnly(beast::string_view hostHeader) {
    std::string h(hostHeader);
    // A bracketed IPv6 host keeps its brackets and drops what follows: "[::1]:8080" gives "[::1]";
    // without a closing bracket the header is returned as is.
    if (!h.empty() && h[0] == '[') {
        const auto end = h.find(']');
        return end == std::string::npos ? h : h.substr(0, end + 1);
    }
    // Otherwise the first colon starts the port: "sim:80" gives "sim".
    const auto colon = h.find(':');
    return colon == std::string::npos ? h : h.substr(0, colon);
}

// Plain or TLS HTTP connection: answers the description and hands upgrades to a WsSession.
template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
public:
    HttpSession(Stream&& stream, beast::flat_buffer buffer, Shared& shared, bool main, bool secure)
        : stream_(std::move(stream)), buffer_(std::move(buffer)), shared_(shared), main_(main), secure_(secure) {}

    void run() { readNext(); }

private:
    void readNext() {
        // Reset so that a keep-alive connection parses the next request into an empty message.
        request_ = {};
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
        http::async_read(stream_, buffer_, request_, [self = this->shared_from_this()](error_code ec, size_t) {
            if (ec) return self->shutdown();
            self->handle();
        });
    }

    void handle() {
        const std::string path = targetPath(request_.target());
        if (websocket::is_upgrade(request_)) {
            if (path == shared_.wsPath) {
                // The stream and the upgrade request already read move into the WsSession; this
                // session starts no further read and ends when its last handler releases it.
                std::make_shared<WsSession<Stream>>(std::move(stream_), shared_)->run(std::move(request_));
                return;
            }
            return respond(http::status::not_found, "text/plain", "no WebSocket here\n");
        }
        if (request_.method() != http::verb::get && request_.method() != http::verb::head)
            return respond(http::status::method_not_allowed, "text/plain", "GET only\n");
        if (path != shared_.settings.basePath + "/iqd.json")
            return respond(http::status::not_found, "text/plain", "not found\n");
        describe();
    }

    // The description, or the fault the console ordered in its place.
    void describe() {
        int redirect, status;
        std::string body;
        {
            std::lock_guard<std::mutex> lock(shared_.policy.mutex);
            redirect = shared_.policy.redirectCode;
            status = shared_.policy.status;
            body = shared_.policy.body;
        }
        // Only the main listener redirects, and it redirects to the alternate port, whose session
        // has main_ false and so serves the description there.
        if (main_ && redirect != 0) return redirectToAlt(redirect);
        // A status fault takes precedence over a body fault, and the ordered body, if any, becomes
        // the status response's text.
        if (status != 0) {
            http::response<http::string_body> res{http::int_to_status(unsigned(status)), request_.version()};
            res.set(http::field::content_type, "text/plain");
            res.body() = body.empty() ? "simulated status\n" : body;
            return send(std::move(res));
        }
        if (!body.empty()) return respond(http::status::ok, "text/plain", body);
        const int maxMargin = shared_.hub.maxMargin();
        // Without a configured advert, the WebSocket path offered is basePath followed by "/iq".
        std::string ws = shared_.settings.wsAdvert.empty() ? shared_.settings.basePath + "/iq" : shared_.settings.wsAdvert;
        respond(http::status::ok, "application/json", descriptionMessage(ws, maxMargin));
    }

    void redirectToAlt(int code) {
        http::response<http::string_body> res{http::int_to_status(unsigned(code)), request_.version()};
        res.set(http::field::location, std::string(secure_ ? "https://" : "http://") +
                                            hostOnly(request_[http::field::host]) + ":" +
                                            std::to_string(shared_.altPort.load()) + shared_.settings.basePath +
                                            "/iqd.json");
        res.set(http::field::content_type, "text/plain");
        res.body() = "moved\n";
        send(std::move(res));
    }

    void respond(http::status status, const char* type, std::string body) {
        http::response<http::string_body> res{status, request_.version()};
        res.set(http::field::content_type, type);
        res.body() = std::move(body);
        send(std::move(res));
    }

    void send(http::response<http::string_body> res) {
        res.set(http::field::server, "quorvan-sim");
        res.keep_alive(request_.keep_alive());
        // HEAD keeps the Content-Length the GET body would have but sends no body.
        if (request_.method() == http::verb::head) {
            res.content_length(res.body().size());
            res.body().clear();
        }
        res.prepare_payload();
        // The response lives in a shared_ptr captured by the handler, because async_write needs it
        // beyond this call.
        auto sp = std::make_shared<http::response<http::string_body>>(std::move(res));
        http::async_write(stream_, *sp, [self = this->shared_from_this(), sp](error_code ec, size_t) {
            if (ec || !sp->keep_alive()) return self->shutdown();
            self->readNext();
        });
    }

    void shutdown();

    Stream stream_;
    beast::flat_buffer buffer_;
    Shared& shared_;
    bool main_;
    bool secure_;
    http::request<http::string_body> request_;
};

// Plain TCP only closes the sending side, and any error is ignored.
template <>
inline void HttpSession<beast::tcp_stream>::shutdown() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
}

template <>
inline void HttpSession<beast::ssl_stream<beast::tcp_stream>>::shutdown() {
    // TLS sends its close with a 5-second limit; the handler holds the session until the shutdown
    // completes or fails.
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
    stream_.async_shutdown([self = shared_from_this()](error_code) {});
}

}  // namespace quorvan_sim::web
