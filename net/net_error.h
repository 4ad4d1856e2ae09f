#pragma once

#include <stdexcept>
#include <string>

namespace quorvan_net {

// Every network and protocol failure; callers that only need "it failed" catch this.
class NetError : public std::runtime_error {
public:
    explicit NetError(const std::string& message) : std::runtime_error(message) {}
};

// The server's certificate is neither trusted by the system nor pinned; the
// fingerprint is what the user may choose to trust.
class CertError : public NetError {
public:
    CertError(const std::string& message, std::string fingerprintText)
        : NetError(message), fingerprint(std::move(fingerprintText)) {}
    std::string fingerprint;
};

// The server sent a WebSocket close frame (1005 when it carried no code).
class ClosedError : public NetError {
public:
    ClosedError(const std::string& message, int code) : NetError(message), closeCode(code) {}
    int closeCode;
};

}  // namespace quorvan_net
