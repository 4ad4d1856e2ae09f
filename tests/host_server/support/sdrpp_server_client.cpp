/*
 * Speaks SDR++'s server protocol over one TCP socket on behalf of a test. Calls from the test's
 * thread send whole packets under sendMutex_, while a reader thread started by connect decodes
 * every incoming packet. The reader files each packet under mutex_ as a command answer, a sample
 * rate, baseband samples or an error code, and then wakes changed_. exchange and waitForSamples
 * sleep on changed_ until their data arrives, the connection fails or the time runs out. close
 * must be called before a socket is reused, and the destructor calls it.
 */
#include "sdrpp_server_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace sdrpp_remote {

namespace {

using Clock = std::chrono::steady_clock;

// A non-blocking connect bounded by the time-out, then a blocking socket.
int connectWithin(const std::string& host, int port, int timeoutMs, std::string& error) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    // Only dotted IPv4 literals are accepted; names are not resolved.
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + host;
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    // A non-blocking connect usually returns EINPROGRESS; an immediate success or another error
    // skips the poll.
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = poll(&p, 1, timeoutMs);
        // A poll that times out (0) or fails (-1) leaves ETIMEDOUT as the reported error.
        int soError = ETIMEDOUT;
        socklen_t len = sizeof soError;
        if (rc == 1) getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
        // errno is set so the single strerror message below covers both paths.
        errno = soError;
        rc = soError == 0 ? 0 : -1;
    }
    if (rc != 0) {
        error = "connect to " + host + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // Blocking again, so readExactly and send wait for data instead of spinning on EAGAIN.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    const int one = 1;
    // Small command packets go out at once instead of being held for coalescing.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

std::vector<uint8_t> doubleBytes(double v) {
    std::vector<uint8_t> out(sizeof v);
    std::memcpy(out.data(), &v, sizeof v);  // the server reads a native double: little-endian hosts
    return out;
}

}  // namespace

SdrppServerClient::~SdrppServerClient() { close(); }

bool SdrppServerClient::connect(const std::string& host, int port, int timeoutMs, std::string& error) {
    // Joins any earlier reader before a new one could start.
    close();
    fd_ = connectWithin(host, port, timeoutMs, error);
    if (fd_ < 0) return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        failure_.clear();
        acks_.clear();
        errors_.clear();
        sampleRate_ = 0;
        rateAnnouncements_ = 0;
    }
    reader_ = std::thread([this] { readLoop(); });
    return true;
}

void SdrppServerClient::close() {
    // shutdown makes a recv blocked in the reader return, so the join below can finish.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    // The descriptor is closed only after the join, so the reader never reads from a closed or
    // reused descriptor.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
}

bool SdrppServerClient::isOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

std::string SdrppServerClient::failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

bool SdrppServerClient::send(const std::vector<uint8_t>& packet) {
    // Keeps whole packets from two threads from interleaving on the socket.
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (fd_ < 0) return false;
    size_t sent = 0;
    while (sent < packet.size()) {
        // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error instead of a SIGPIPE.
        const ssize_t n = ::send(fd_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

bool SdrppServerClient::readExactly(uint8_t* into, size_t size) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::recv(fd_, into + got, size - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // A zero return is end of stream, and it fails like an error.
        if (n <= 0) return false;
        got += size_t(n);
    }
    return true;
}

void SdrppServerClient::readLoop() {
    std::vector<uint8_t> payload;
    for (;;) {
        uint8_t head[kPacketHeaderSize];
        if (!readExactly(head, sizeof head)) return fail("connection closed");
        PacketHeader header;
        std::string error;
        if (!readPacketHeader(head, header, error)) return fail(error);
        // header.size counts the header too, so a 16-byte packet with a 8-byte header carries 8
        // payload bytes.
        payload.resize(header.size - kPacketHeaderSize);
        if (!readExactly(payload.data(), payload.size())) return fail("connection closed inside a packet");
        takePacket(header, payload);
        // takePacket may have called fail, and then the loop ends after this packet.
        if (!isOpen()) return;
    }
}

void SdrppServerClient::fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first reason is kept, and only while open; after close() has cleared open_, the
    // "connection closed" from shutdown is not recorded.
    if (open_ && failure_.empty()) failure_ = why;
    open_ = false;
    // Wakes every exchange and waitForSamples waiting, so they see open_ is false.
    changed_.notify_all();
}

void SdrppServerClient::takePacket(const PacketHeader& header, const std::vector<uint8_t>& payload) {
    switch (PacketType(header.type)) {
        case PacketType::Command: return takeCommand(payload);
        case PacketType::CommandAck: {
            if (payload.size() < kCommandHeaderSize) return fail("answer without its command");
            uint32_t command;
            // An answer's payload starts with the command number it answers; the rest is the
            // answer proper.
            std::memcpy(&command, payload.data(), sizeof command);
            std::lock_guard<std::mutex> lock(mutex_);
            acks_.emplace_back(command, std::vector<uint8_t>(payload.begin() + kCommandHeaderSize, payload.end()));
            changed_.notify_all();
            return;
        }
        case PacketType::Baseband: {
            std::vector<std::complex<float>> decoded;
            std::string error;
            if (!decodeBaseband(payload.data(), payload.size(), decoded, error)) return fail(error);
            std::lock_guard<std::mutex> lock(mutex_);
            // Every decoded sample is counted, but only up to keep_ of them are stored.
            received_ += decoded.size();
            // With keep_ 1000, 900 stored and 256 decoded, room is 100: 100 samples are stored and
            // received_ grows by 256.
            const size_t room = keep_ > samples_.size() ? keep_ - samples_.size() : 0;
            samples_.insert(samples_.end(), decoded.begin(), decoded.begin() + std::min(room, decoded.size()));
            changed_.notify_all();
            return;
        }
        case PacketType::Error: {
            std::lock_guard<std::mutex> lock(mutex_);
            // The code is the payload's first byte; an empty error payload is recorded as 0.
            errors_.push_back(payload.empty() ? 0 : payload[0]);
            changed_.notify_all();
            return;
        }
        default: return fail("unexpected packet type " + std::to_string(header.type));
    }
}

void SdrppServerClient::takeCommand(const std::vector<uint8_t>& payload) {
    if (payload.size() < kCommandHeaderSize) return fail("command without its number");
    uint32_t command;
    std::memcpy(&command, payload.data(), sizeof command);
    // Only Disconnect and a SetSampleRate carrying exactly one double are accepted from the
    // server; any other command ends the connection.
    if (command == uint32_t(Command::Disconnect)) return fail("the server turned the connection away");
    if (command != uint32_t(Command::SetSampleRate) || payload.size() != kCommandHeaderSize + sizeof(double))
        return fail("unexpected command " + std::to_string(command) + " from the server");
    double rate;
    std::memcpy(&rate, payload.data() + kCommandHeaderSize, sizeof rate);
    std::lock_guard<std::mutex> lock(mutex_);
    sampleRate_ = rate;
    ++rateAnnouncements_;
    changed_.notify_all();
}

bool SdrppServerClient::exchange(Command command, const std::vector<uint8_t>& args, std::vector<uint8_t>& payload,
                                 int timeoutMs, std::string& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A late answer to an earlier request of the same kind is not this one's.
    acks_.erase(std::remove_if(acks_.begin(), acks_.end(), [&](const auto& a) { return a.first == uint32_t(command); }),
                acks_.end());
    const size_t errorsBefore = errors_.size();
    // The lock is released while sending, so the reader can keep filing packets.
    lock.unlock();
    if (!send(commandPacket(command, args))) {
        error = "could not send command " + std::to_string(uint32_t(command));
        return false;
    }
    lock.lock();
    // A fixed deadline, so wake-ups for unrelated packets do not extend the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // An answer that has already arrived wins, even if an error or a closed connection was
        // also recorded.
        for (auto it = acks_.begin(); it != acks_.end(); ++it) {
            if (it->first != uint32_t(command)) continue;
            payload = std::move(it->second);
            acks_.erase(it);
            return true;
        }
        // Any error packet received since the send fails this exchange, whichever command caused
        // it.
        if (errors_.size() > errorsBefore) {
            error = "the server answered with error " + std::to_string(errors_.back());
            return false;
        }
        if (!open_) {
            error = "connection lost: " + failure_;
            return false;
        }
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
            error = "no answer to command " + std::to_string(uint32_t(command)) + " within " + std::to_string(timeoutMs) + " ms";
            return false;
        }
    }
}

bool SdrppServerClient::getUi(Menu& out, int timeoutMs, std::string& error) {
    std::vector<uint8_t> payload;
    return exchange(Command::GetUi, {}, payload, timeoutMs, error) && out.parse(payload.data(), payload.size(), error);
}

bool SdrppServerClient::act(const std::string& id, const Element& value, bool sendBack, Menu& after, int timeoutMs,
                            std::string& error) {
    std::vector<uint8_t> args, payload;
    if (!uiActionArgs(id, value, sendBack, args)) {
        error = "id or value too long";
        return false;
    }
    // With sendBack, the UiAction answer itself carries the redrawn menu.
    if (sendBack)
        return exchange(Command::UiAction, args, payload, timeoutMs, error) && after.parse(payload.data(), payload.size(), error);
    // The server handles commands in order: the menu asked for next already shows the action.
    const size_t errorsBefore = serverErrors().size();
    // Without sendBack, no answer is waited for; the GetUi that follows is answered after the
    // action.
    if (!send(commandPacket(Command::UiAction, args))) {
        error = "could not send the action";
        return false;
    }
    if (!getUi(after, timeoutMs, error)) return false;
    // Errors are counted before the send and again after the menu has arrived, so one sent in
    // reply to the action is caught here.
    if (serverErrors().size() == errorsBefore) return true;
    error = "the server answered the action with error " + std::to_string(serverErrors().back());
    return false;
}

bool SdrppServerClient::setFrequency(double hz, int timeoutMs, std::string& error) {
    std::vector<uint8_t> payload;
    // The answer's payload is ignored; only its arrival is waited for.
    return exchange(Command::SetFrequency, doubleBytes(hz), payload, timeoutMs, error);
}

bool SdrppServerClient::setSampleType(SampleType type) {
    // This and start and stop only send, so success means only that the packet was written.
    return send(commandPacket(Command::SetSampleType, {uint8_t(type)}));
}

bool SdrppServerClient::start() { return send(commandPacket(Command::Start)); }

bool SdrppServerClient::stop() { return send(commandPacket(Command::Stop)); }

double SdrppServerClient::sampleRate() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sampleRate_;
}

size_t SdrppServerClient::rateAnnouncements() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rateAnnouncements_;
}

size_t SdrppServerClient::samplesReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::vector<std::complex<float>> SdrppServerClient::samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, taken under the lock the reader uses to append.
    return samples_;
}

void SdrppServerClient::clearSamples(size_t keep) {
    std::lock_guard<std::mutex> lock(mutex_);
    samples_.clear();
    // Reserving `keep` up front means appends of up to keep_ samples never reallocate while the
    // reader holds the lock.
    samples_.reserve(keep);
    received_ = 0;
    keep_ = keep;
}

bool SdrppServerClient::waitForSamples(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait also ends when the connection closes, and then the result depends only on whether
    // `count` was reached.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return received_ >= count || !open_; }) &&
           received_ >= count;
}

std::vector<uint8_t> SdrppServerClient::serverErrors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

}  // namespace sdrpp_remote
