#pragma once

#include <atomic>
#include <string>

#include <winsock2.h>

namespace win_test {

// Every wait of a server script ends after this long, so a broken case cannot hang.
const int kScriptLimitMs = 10000;

// The accepted side of one connection, plain or TLS. Reads give up when the client
// closes, the server stops, or kScriptLimitMs has passed.
class ServerStream {
public:
    ServerStream(SOCKET socket, const std::atomic<bool>& stop) : socket_(socket), stop_(stop) {}
    virtual ~ServerStream() = default;
    ServerStream(const ServerStream&) = delete;
    ServerStream& operator=(const ServerStream&) = delete;
    bool sendText(const std::string& bytes);
    // Up to and including marker; "" when it never came.
    std::string readUntil(const std::string& marker);
    // Exactly n bytes; "" when they never came.
    std::string readExactly(std::size_t n);
    void waitForPeerClose();
    // Reads nothing until the server stops: true; false when kScriptLimitMs ran out first.
    bool holdWithoutReading();
    // The connection ends with a reset instead of an orderly close.
    void resetOnClose();

protected:
    // > 0 bytes read; 0 when the peer closed or failed; -1 when nothing came in a short wait.
    virtual int readSome(char* buffer, int capacity) = 0;
    virtual bool writeAll(const char* data, std::size_t size) = 0;

    const SOCKET socket_;
    const std::atomic<bool>& stop_;

private:
    bool fill(std::size_t wanted, const std::string& marker);
    std::string pending_;
};

// Readable within waitMs?
bool readable(SOCKET socket, int waitMs);

// A connection without TLS.
class PlainStream : public ServerStream {
public:
    using ServerStream::ServerStream;

protected:
    int readSome(char* buffer, int capacity) override;
    bool writeAll(const char* data, std::size_t size) override;
};

}  // namespace win_test
