/*
 * Buffers bytes from an accepted connection so a server script can read up to a marker or an exact
 * count, while subclasses supply the transport. fill is the one loop behind every read: it appends
 * readSome results to pending_ until the request is met, the peer closes, the stop flag is set or
 * kScriptLimitMs passes. Bytes beyond what a read takes stay in pending_ for the next read.
 */
#include "support/server_stream.h"

#include <chrono>
#include <thread>

namespace win_test {

namespace {

using Clock = std::chrono::steady_clock;

// How long one read waits before the stop flag and the time limit are looked at again.
const int kReadWaitMs = 50;

}  // namespace

bool readable(SOCKET socket, int waitMs) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    // Splits the wait into seconds and microseconds: 50 ms gives {0, 50000}, 1500 ms gives {1,
    // 500000}.
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    // Winsock ignores the first argument; a timeout (0) and SOCKET_ERROR both count as not
    // readable.
    return ::select(0, &set, nullptr, nullptr, &tv) > 0;
}

int PlainStream::readSome(char* buffer, int capacity) {
    if (!readable(socket_, kReadWaitMs)) return -1;
    int got = ::recv(socket_, buffer, capacity, 0);
    // An orderly close (0) and a recv error (negative) both become 0, so -1 means only "nothing
    // yet".
    return got > 0 ? got : 0;
}

bool PlainStream::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        int sent = ::send(socket_, data, static_cast<int>(size), 0);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool ServerStream::sendText(const std::string& bytes) { return writeAll(bytes.data(), bytes.size()); }

bool ServerStream::fill(std::size_t wanted, const std::string& marker) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kScriptLimitMs);
    char buffer[4096];
    for (;;) {
        if (marker.empty() ? pending_.size() >= wanted : pending_.find(marker) != std::string::npos) return true;
        if (stop_.load() || Clock::now() > deadline) return false;
        int got = readSome(buffer, sizeof buffer);
        if (got == 0) return false;
        if (got > 0) pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::string ServerStream::readUntil(const std::string& marker) {
    if (!fill(0, marker)) return "";
    // fill succeeded, so find cannot miss here; for pending_ "AB\r\nC" and marker "\r\n", end is 2
    // + 2 = 4, the text is "AB\r\n" and "C" stays buffered.
    std::size_t end = pending_.find(marker) + marker.size();
    std::string text = pending_.substr(0, end);
    pending_.erase(0, end);
    return text;
}

std::string ServerStream::readExactly(std::size_t n) {
    if (!fill(n, "")) return "";
    std::string text = pending_.substr(0, n);
    pending_.erase(0, n);
    return text;
}

void ServerStream::waitForPeerClose() {
    // fill stops at the close (or the limit); nothing asked for ever comes.
    (void)fill(static_cast<std::size_t>(-1), "");
}

bool ServerStream::holdWithoutReading() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kScriptLimitMs);
    while (!stop_.load()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kReadWaitMs));
    }
    return true;
}

void ServerStream::resetOnClose() {
    linger reset{1, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
}

}  // namespace win_test
