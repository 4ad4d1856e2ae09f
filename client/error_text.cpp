#include "client/error_text.h"

#include "net/clean_text.h"
#include "protocol/control_messages.h"

namespace quorvan_net {

namespace {

std::string closedText(const ClosedError& error, ErrorSetting where) {
    const bool probe = where == ErrorSetting::kProbe;
    switch (error.closeCode) {
        case kCloseBlocked: return "Blocked by the server";
        case kCloseServerFull:
            // A stream waits for a place by itself; a probe only reports.
            return probe ? "The server is full: " + serverFullReason(error.what())
                         : "The server is full (" + serverFullReason(error.what()) +
                               "); this connects by itself as soon as a place is free";
        case kCloseDisconnected:
            if (!probe) return "Disconnected by the server";
            break;
        default: break;
    }
    return probe ? std::string(error.what()) : std::string("The server closed the connection: ") + error.what();
}

}  // namespace

std::string userErrorText(const NetError& error, ErrorSetting where) {
    // Only a real ClosedError carries its code (a copy sliced to NetError keeps just the kind).
    if (const auto* closed = dynamic_cast<const ClosedError*>(&error)) return cleanText(closedText(*closed, where));
    return cleanText(error.what());
}

}  // namespace quorvan_net
