/*
 * Accepts TCP connections on one endpoint and hands each one to an HttpSession, over TLS or plain.
 * Listener keeps one accept outstanding, re-arms it after every result except cancellation, and
 * gives each connection its own strand. Detector is kept alive by the shared_ptr its callbacks
 * capture; when a TLS context exists it sniffs the first bytes, runs the server handshake on the
 * bytes already read, and passes the stream and the leftover buffer to the session. Both hold
 * Shared by reference and the TLS context by raw pointer, so those must outlive every connection.
 */
#pragma once

// Included by server.cpp only: Boost.Beast and Asio stay in one translation unit.
#include <memory>

#include "http_session.h"
#include "web_shared.h"

namespace quorvan_sim::web {

// Tells TLS from plain HTTP by the first bytes, so one port serves both.
class Detector : public std::enable_shared_from_this<Detector> {
public:
    Detector(tcp::socket socket, ssl::context* tls, Shared& shared, bool main)
        : stream_(std::move(socket)), tls_(tls), shared_(shared), main_(main) {}

    void run() {
        if (!tls_) {
            std::make_shared<HttpSession<beast::tcp_stream>>(std::move(stream_), std::move(buffer_), shared_, main_, false)
                ->run();
            return;
        }
        // A client that sends nothing within 30 seconds fails detection or the handshake and is
        // dropped.
        stream_.expires_after(std::chrono::seconds(30));
        beast::async_detect_ssl(stream_, buffer_, [self = shared_from_this()](error_code ec, bool isTls) {
            if (ec) return;
            if (!isTls) {
                std::make_shared<HttpSession<beast::tcp_stream>>(std::move(self->stream_), std::move(self->buffer_),
                                                                 self->shared_, self->main_, false)
                    ->run();
                return;
            }
            auto tlsStream = std::make_shared<beast::ssl_stream<beast::tcp_stream>>(std::move(self->stream_), *self->tls_);
            // The bytes detection already read feed the handshake; used tells how many it took,
            // and only those are consumed, leaving the rest for the session.
            tlsStream->async_handshake(ssl::stream_base::server, self->buffer_.data(),
                                       [self, tlsStream](error_code ec2, size_t used) {
                                           if (ec2) return;
                                           self->buffer_.consume(used);
                                           std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
                                               std::move(*tlsStream), std::move(self->buffer_), self->shared_,
                                               self->main_, true)
                                               ->run();
                                       });
        });
    }

private:
    beast::tcp_stream stream_;
    ssl::context* tls_;
    Shared& shared_;
    bool main_;
    beast::flat_buffer buffer_;
};

class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(asio::io_context& io, const tcp::endpoint& endpoint, ssl::context* tls, Shared& shared, bool main)
        : io_(io), acceptor_(io), tls_(tls), shared_(shared), main_(main) {
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(asio::socket_base::max_listen_connections);
    }
    // With a port-0 endpoint this is the port the system chose.
    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    void run() { acceptNext(); }
    // Closing cancels the pending accept, whose handler then sees operation_aborted and does not
    // re-arm.
    void stop() {
        error_code ec;
        acceptor_.close(ec);
    }

private:
    void acceptNext() {
        acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) {
                socket.set_option(tcp::no_delay(true), ec);
                std::make_shared<Detector>(std::move(socket), self->tls_, self->shared_, self->main_)->run();
            }
            self->acceptNext();
        });
    }

    asio::io_context& io_;
    tcp::acceptor acceptor_;
    ssl::context* tls_;
    Shared& shared_;
    bool main_;
};


}  // namespace quorvan_sim::web
