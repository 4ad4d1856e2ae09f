#include "server.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include "http_policy.h"
#include "protocol/close_codes.h"
#include "server_messages.h"

namespace quorvan_sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

std::string webSocketPath(const std::string& ws) {
    for (const char* scheme : {"ws://", "wss://"}) {
        const std::string s(scheme);
        if (ws.compare(0, s.size(), s) == 0) {
            const auto slash = ws.find('/', s.size());
            return slash == std::string::npos ? "/" : ws.substr(slash);
        }
    }
    if (ws.empty()) return "/iq";
    return ws[0] == '/' ? ws : "/" + ws;
}

namespace {

struct Shared {
    Hub& hub;
    LineSink log;
    ServerSettings settings;
    std::string wsPath;
    HttpPolicy policy;
    std::atomic<uint16_t> altPort{0};
};

std::string targetPath(beast::string_view target) {
    std::string t(target);
    const auto q = t.find('?');
    return q == std::string::npos ? t : t.substr(0, q);
}

std::string hostOnly(beast::string_view hostHeader) {
    std::string h(hostHeader);
    if (!h.empty() && h[0] == '[') {
        const auto end = h.find(']');
        return end == std::string::npos ? h : h.substr(0, end + 1);
    }
    const auto colon = h.find(':');
    return colon == std::string::npos ? h : h.substr(0, colon);
}

template <class Stream>
tcp::socket& lowestSocket(Stream& s) {
    return beast::get_lowest_layer(s).socket();
}

std::string peerAddress(tcp::socket& socket) {
    error_code ec;
    auto ep = socket.remote_endpoint(ec);
    if (ec) return "?";
    auto a = ep.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
    return a.to_string();
}

// One user's WebSocket. Everything runs on the io thread; other threads only post.
template <class Stream>
class WsSession : public std::enable_shared_from_this<WsSession<Stream>> {
public:
    WsSession(Stream&& stream, Shared& shared) : ws_(std::move(stream)), shared_(shared) {}

    void run(http::request<http::string_body> request) {
        request_ = std::move(request);
        address_ = peerAddress(lowestSocket(ws_));
        int delay;
        {
            std::lock_guard<std::mutex> lock(shared_.policy.mutex);
            delay = shared_.policy.upgradeDelayMs;
        }
        if (delay > 0) {
            timer_ = std::make_unique<asio::steady_timer>(ws_.get_executor(), std::chrono::milliseconds(delay));
            timer_->async_wait([self = this->shared_from_this()](error_code) { self->accept(); });
        } else {
            accept();
        }
    }

    // Thread-safe entry points used through the Outlet.
    void post(std::function<void(WsSession&)> f) {
        asio::post(ws_.get_executor(), [self = this->shared_from_this(), f = std::move(f)] { f(*self); });
    }
    // Bytes handed over but not yet written; shared with the outlet.
    std::shared_ptr<std::atomic<size_t>> queued = std::make_shared<std::atomic<size_t>>(0);

    void enqueue(bool binary, std::string text, std::vector<uint8_t> bytes) {
        if (closed_ || closing_ || abortRequested_) {
            *queued -= binary ? bytes.size() : text.size();
            return;
        }
        queue_.push_back({binary, std::move(text), std::move(bytes)});
        if (!writing_) writeNext();
    }
    void startClose(uint16_t code, std::string reason) {
        if (closed_) return;
        closeCode_ = code;
        closeReason_ = std::move(reason);
        closeRequested_ = true;
        if (!writing_) writeNext();
    }
    // Drops the connection once what was handed over before has been written.
    void abort() {
        if (closed_) return;
        abortRequested_ = true;
        if (!writing_) writeNext();
    }
    void dropNow() {
        if (closed_) return;
        closed_ = true;
        error_code ec;
        // A FIN after the data already written, but no close frame: the client reads
        // everything sent so far and then finds the connection gone.
        lowestSocket(ws_).shutdown(tcp::socket::shutdown_send, ec);
    }
    void ping() {
        if (closed_ || closing_ || pinging_) return;
        pinging_ = true;
        ws_.async_ping({}, [self = this->shared_from_this()](error_code) { self->pinging_ = false; });
    }

private:
    struct Pending {
        bool binary;
        std::string text;
        std::vector<uint8_t> bytes;
    };

    void accept();
    void onAccepted(error_code ec);
    void readNext();
    void writeNext();
    void finish(int closeCode);

    websocket::stream<Stream> ws_;
    Shared& shared_;
    http::request<http::string_body> request_;
    std::string address_;
    std::unique_ptr<asio::steady_timer> timer_;
    beast::flat_buffer buffer_;
    std::deque<Pending> queue_;
    bool writing_ = false;
    bool pinging_ = false;
    bool closeRequested_ = false;
    bool abortRequested_ = false;
    bool closing_ = false;
    bool closed_ = false;
    uint16_t closeCode_ = quorvan_net::kCloseNormal;
    std::string closeReason_;
    int userId_ = 0;
};

template <class Session>
class SessionOutlet : public Outlet {
public:
    explicit SessionOutlet(const std::shared_ptr<Session>& s) : session_(s), queued_(s->queued) {}

    void sendText(std::string text) override {
        const size_t n = text.size();
        *queued_ += n;
        if (!post([t = std::move(text)](Session& s) mutable { s.enqueue(false, std::move(t), {}); })) *queued_ -= n;
    }
    void sendBinary(std::vector<uint8_t> bytes) override {
        const size_t n = bytes.size();
        *queued_ += n;
        if (!post([b = std::move(bytes)](Session& s) mutable { s.enqueue(true, {}, std::move(b)); })) *queued_ -= n;
    }
    void close(uint16_t code, std::string reason) override {
        post([code, r = std::move(reason)](Session& s) mutable { s.startClose(code, std::move(r)); });
    }
    void abort() override {
        post([](Session& s) { s.abort(); });
    }
    void ping() override {
        post([](Session& s) { s.ping(); });
    }
    size_t queuedBytes() const override { return queued_->load(); }

private:
    template <class F>
    bool post(F&& f) {
        auto s = session_.lock();
        if (!s) return false;
        s->post(std::forward<F>(f));
        return true;
    }

    std::weak_ptr<Session> session_;
    std::shared_ptr<std::atomic<size_t>> queued_;  // outlives the session: the hub may ask late
};

template <class Stream>
void WsSession<Stream>::accept() {
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "quorvan-sim"); }));
    ws_.read_message_max(1 << 20);
    ws_.async_accept(request_, [self = this->shared_from_this()](error_code ec) { self->onAccepted(ec); });
}

template <class Stream>
void WsSession<Stream>::onAccepted(error_code ec) {
    if (ec) return;
    uint16_t code = 0;
    std::string reason;
    userId_ = shared_.hub.connect(address_, std::make_shared<SessionOutlet<WsSession>>(this->shared_from_this()), code, reason);
    if (userId_ == 0) {
        startClose(code, reason);
    }
    readNext();
}

template <class Stream>
void WsSession<Stream>::readNext() {
    ws_.async_read(buffer_, [self = this->shared_from_this()](error_code ec, size_t) {
        if (ec) {
            // The close code the client sent (0: none), so that logs tell a clean leave from a
            // drop; a client that closes its socket right after its close frame makes the
            // answer fail, so the code counts even when the read ends with another error.
            self->finish(int(self->ws_.reason().code));
            return;
        }
        if (self->ws_.got_text() && self->userId_ != 0)
            self->shared_.hub.handleText(self->userId_, beast::buffers_to_string(self->buffer_.data()));
        self->buffer_.consume(self->buffer_.size());
        self->readNext();
    });
}

template <class Stream>
void WsSession<Stream>::writeNext() {
    if (closed_ || closing_) return;
    if (queue_.empty()) {
        if (abortRequested_) return dropNow();
        if (closeRequested_) {
            closing_ = true;
            writing_ = true;
            ws_.async_close(websocket::close_reason(static_cast<websocket::close_code>(closeCode_), closeReason_),
                            [self = this->shared_from_this()](error_code) { self->writing_ = false; });
        }
        return;
    }
    int fragment;
    {
        std::lock_guard<std::mutex> lock(shared_.policy.mutex);
        fragment = shared_.policy.fragmentBytes;
    }
    ws_.auto_fragment(fragment > 0);
    if (fragment > 0) ws_.write_buffer_bytes(size_t(std::max(fragment, 8)));
    writing_ = true;
    Pending& p = queue_.front();
    ws_.binary(p.binary);
    auto onWritten = [self = this->shared_from_this()](error_code ec, size_t) {
        if (!self->queue_.empty()) {
            Pending& done = self->queue_.front();
            *self->queued -= done.binary ? done.bytes.size() : done.text.size();
            self->queue_.pop_front();
        }
        self->writing_ = false;
        if (ec) {
            self->closed_ = true;
            return;
        }
        self->writeNext();
    };
    if (p.binary)
        ws_.async_write(asio::buffer(p.bytes), std::move(onWritten));
    else
        ws_.async_write(asio::buffer(p.text), std::move(onWritten));
}

template <class Stream>
void WsSession<Stream>::finish(int closeCode) {
    closed_ = true;
    if (userId_ != 0) shared_.hub.disconnect(userId_, closeCode);
    userId_ = 0;
    // A write in flight still uses the front message's buffer: it goes when that write ends.
    const size_t keep = writing_ && !queue_.empty() ? 1 : 0;
    while (queue_.size() > keep) {
        *queued -= queue_.back().binary ? queue_.back().bytes.size() : queue_.back().text.size();
        queue_.pop_back();
    }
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
                std::make_shared<WsSession<Stream>>(std::move(stream_), shared_)->run(std::move(request_));
                return;
            }
            return respond(http::status::not_found, "text/plain", "no WebSocket here\n");
        }
        if (request_.method() != http::verb::get && request_.method() != http::verb::head)
            return respond(http::status::method_not_allowed, "text/plain", "GET only\n");
        if (path != shared_.settings.basePath + "/iqd.json")
            return respond(http::status::not_found, "text/plain", "not found\n");

        int redirect, status;
        std::string body;
        {
            std::lock_guard<std::mutex> lock(shared_.policy.mutex);
            redirect = shared_.policy.redirectCode;
            status = shared_.policy.status;
            body = shared_.policy.body;
        }
        if (main_ && redirect != 0) {
            http::response<http::string_body> res{http::int_to_status(unsigned(redirect)), request_.version()};
            res.set(http::field::location, std::string(secure_ ? "https://" : "http://") +
                                                hostOnly(request_[http::field::host]) + ":" +
                                                std::to_string(shared_.altPort.load()) + shared_.settings.basePath +
                                                "/iqd.json");
            res.set(http::field::content_type, "text/plain");
            res.body() = "moved\n";
            return send(std::move(res));
        }
        if (status != 0) {
            http::response<http::string_body> res{http::int_to_status(unsigned(status)), request_.version()};
            res.set(http::field::content_type, "text/plain");
            res.body() = body.empty() ? "simulated status\n" : body;
            return send(std::move(res));
        }
        if (!body.empty()) return respond(http::status::ok, "text/plain", body);
        const int maxMargin = shared_.hub.maxMargin();
        std::string ws = shared_.settings.wsAdvert.empty() ? shared_.settings.basePath + "/iq" : shared_.settings.wsAdvert;
        respond(http::status::ok, "application/json", descriptionMessage(ws, maxMargin));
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
        if (request_.method() == http::verb::head) {
            res.content_length(res.body().size());
            res.body().clear();
        }
        res.prepare_payload();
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

template <>
void HttpSession<beast::tcp_stream>::shutdown() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
}

template <>
void HttpSession<beast::ssl_stream<beast::tcp_stream>>::shutdown() {
    beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(5));
    stream_.async_shutdown([self = shared_from_this()](error_code) {});
}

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
    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    void run() { acceptNext(); }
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

}  // namespace

struct Server::Impl {
    Impl(ServerSettings s, Hub& hub, LineSink log) : shared{hub, std::move(log), std::move(s), {}, {}, {}} {
        shared.wsPath = webSocketPath(shared.settings.wsAdvert.empty() ? shared.settings.basePath + "/iq"
                                                                        : shared.settings.wsAdvert);
        shared.policy.redirectCode = shared.settings.redirectCode;
        shared.policy.status = shared.settings.httpStatus;
        shared.policy.body = shared.settings.httpBody;
        shared.policy.upgradeDelayMs = shared.settings.upgradeDelayMs;
        shared.policy.fragmentBytes = shared.settings.fragmentBytes;
    }

    Shared shared;
    asio::io_context io;
    std::unique_ptr<ssl::context> tls;
    std::shared_ptr<Listener> main, alt;
    std::vector<std::thread> threads;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

Server::Server(ServerSettings settings, Hub& hub, LineSink log)
    : impl_(std::make_unique<Impl>(std::move(settings), hub, std::move(log))) {}

Server::~Server() { stop(); }

void Server::start() {
    const ServerSettings& s = impl_->shared.settings;
    if (s.tls) {
        impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        impl_->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                                ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        impl_->tls->use_certificate_chain(asio::buffer(s.certPem));
        impl_->tls->use_private_key(asio::buffer(s.keyPem), ssl::context::pem);
    }
    const auto address = asio::ip::make_address(s.listenAddress);
    impl_->main = std::make_shared<Listener>(impl_->io, tcp::endpoint(address, s.port), impl_->tls.get(), impl_->shared, true);
    impl_->alt = std::make_shared<Listener>(impl_->io, tcp::endpoint(address, s.altPort), impl_->tls.get(), impl_->shared, false);
    impl_->shared.altPort = impl_->alt->port();
    impl_->main->run();
    impl_->alt->run();
    impl_->work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(impl_->io.get_executor());
    for (int i = 0; i < std::max(1, s.ioThreads); ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
}

void Server::stop() {
    if (!impl_ || impl_->threads.empty()) return;
    asio::post(impl_->io, [this] {
        impl_->main->stop();
        impl_->alt->stop();
    });
    impl_->work.reset();
    impl_->io.stop();
    for (auto& t : impl_->threads) t.join();
    impl_->threads.clear();
}

uint16_t Server::port() const { return impl_->main->port(); }
uint16_t Server::altPort() const { return impl_->alt->port(); }

void Server::addCommands(ConsoleCommands& console) { impl_->shared.policy.addCommands(console); }

}  // namespace quorvan_sim
