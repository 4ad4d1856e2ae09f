#pragma once

#include <stdexcept>
#include <string>

namespace quorvan_net {

// What went wrong, for callers that act on it (exit statuses, retries, the user's text).
enum class NetErrorKind : int {
    kNetwork = 0,  // any other transport failure: a reset, a send or receive that failed
    kRefused,      // nothing listens at that address
    kTimedOut,     // a deadline passed: connecting, a handshake, an answer
    kResolve,      // the host name did not resolve
    kTlsTrust,     // the certificate is neither trusted nor pinned (CertError)
    kClosed,       // the server closed the WebSocket with a code (ClosedError)
    kProtocol,     // the peer answered, but refused, failed or spoke not as a server of ours
    kStopped,      // the caller asked to stop while the operation waited
};

// "network", "refused", "timed out", "resolve", "TLS trust", "closed", "protocol", "stopped".
const char* netErrorKindName(NetErrorKind kind);

// Every network and protocol failure; callers that only need "it failed" catch this.
class NetError : public std::runtime_error {
public:
    explicit NetError(const std::string& message, NetErrorKind kind = NetErrorKind::kNetwork)
        : std::runtime_error(message), kind_(kind) {}
    NetErrorKind kind() const { return kind_; }

private:
    NetErrorKind kind_;
};

// The server's certificate is neither trusted by the system nor pinned; the
// fingerprint is what the user may choose to trust.
class CertError : public NetError {
public:
    CertError(const std::string& message, std::string fingerprintText)
        : NetError(message, NetErrorKind::kTlsTrust), fingerprint(std::move(fingerprintText)) {}
    std::string fingerprint;
};

// The server sent a WebSocket close frame (1005 when it carried no code).
class ClosedError : public NetError {
public:
    ClosedError(const std::string& message, int code) : NetError(message, NetErrorKind::kClosed), closeCode(code) {}
    int closeCode;
};

}  // namespace quorvan_net
