/*
 * Serves one WebSocket connection. WsSession accepts the upgrade (after a delay from the HTTP
 * policy when one is set), registers with the hub, feeds it each text message read, and writes
 * outgoing messages one at a time from a queue. Other threads reach it through SessionOutlet,
 * which posts onto the session's executor and holds the session weakly, so sending to a finished
 * session only takes the bytes back off the shared queued counter. writeNext alone starts a
 * message write, the close frame or the drop, guarded by writing_.
 */
#pragma once

// Included by server.cpp only: Boost.Beast and Asio stay in one translation unit.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outlet.h"
#include "protocol/close_codes.h"
#include "web_shared.h"

namespace quorvan_sim::web {

template <class Stream>
tcp::socket& lowestSocket(Stream& s) {
    return beast::get_lowest_layer(s).socket();
}

// An IPv4 client on a dual-stack socket shows up as an IPv4-mapped IPv6 address; it is turned back
// into the plain dotted form for the logs, and an unreadable endpoint gives "?".
inline std::string peerAddress(tcp::socket& socket) {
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

    // The delay is read under the policy's mutex because the policy is shared; any wait result,
    // cancelled or not, leads to accept.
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
        // Once closing or aborting, new messages are refused, and the bytes the outlet already
        // counted for them are taken back.
        if (closed_ || closing_ || abortRequested_) {
            *queued -= binary ? bytes.size() : text.size();
            return;
        }
        queue_.push_back({binary, std::move(text), std::move(bytes)});
        if (!writing_) writeNext();
    }
    void startClose(uint16_t code, std::string reason) {
        // A second call before the close frame goes out replaces the code and reason; the frame
        // itself waits until writeNext finds the queue empty.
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
    // True while a message write or the close is in flight; another starts only after its handler
    // clears this.
    bool writing_ = false;
    bool pinging_ = false;
    bool closeRequested_ = false;
    bool abortRequested_ = false;
    bool closing_ = false;
    bool closed_ = false;
    uint16_t closeCode_ = quorvan_net::kCloseNormal;
    std::string closeReason_;
    // 0 until the hub accepts the connection and again after finish; text reaches the hub only
    // while it is set.
    int userId_ = 0;
};

template <class Session>
class SessionOutlet : public Outlet {
public:
    // The weak_ptr lets the hub keep this outlet without keeping a finished connection alive.
    explicit SessionOutlet(const std::shared_ptr<Session>& s) : session_(s), queued_(s->queued) {}

    void sendText(std::string text) override {
        // Counting before the post makes queuedBytes include messages still on their way to the io
        // thread; if the session is gone, the count is given back at once.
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
    // The tcp_stream deadline left from the HTTP side is cleared, since the websocket stream's own
    // timeouts set next take over.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "quorvan-sim"); }));
    // A message over 1 MiB ends the read with an error, which goes to finish.
    ws_.read_message_max(1 << 20);
    ws_.async_accept(request_, [self = this->shared_from_this()](error_code ec) { self->onAccepted(ec); });
}

template <class Stream>
void WsSession<Stream>::onAccepted(error_code ec) {
    if (ec) return;
    uint16_t code = 0;
    std::string reason;
    userId_ = shared_.hub.connect(address_, std::make_shared<SessionOutlet<WsSession>>(this->shared_from_this()), code, reason);
    // A refused connection still gets the hub's close code and reason, and the read loop runs on
    // so the closing handshake completes and finish sees userId_ 0.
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
        // Binary messages are read and discarded; the buffer is emptied either way so the next
        // message starts clean.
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
        // The fragment size is read per message under the policy mutex, so a change applies from
        // the next message; 0 or less sends whole frames, and 1 to 7 becomes 8.
        std::lock_guard<std::mutex> lock(shared_.policy.mutex);
        fragment = shared_.policy.fragmentBytes;
    }
    ws_.auto_fragment(fragment > 0);
    if (fragment > 0) ws_.write_buffer_bytes(size_t(std::max(fragment, 8)));
    writing_ = true;
    // The message stays at the queue's front during the write because its buffer is in use; deque
    // push_back leaves it in place, and onWritten pops it.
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
    // Runs when the read loop ends. The hub hears the client's close code, and unsent messages are
    // dropped from the back with their bytes returned: with three queued during a write, two go.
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

}  // namespace quorvan_sim::web
