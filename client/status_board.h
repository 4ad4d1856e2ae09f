#pragma once

#include <mutex>
#include <string>

#include "protocol/client_types.h"

namespace quorvan_net {

// The client's status under its lock. The session thread writes, the menu reads copies.
class StatusBoard {
public:
    ClientStatus snapshot() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return status_;
    }
    // One value read under the lock, without copying the whole status.
    template <class Read>
    auto read(Read&& reader) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reader(status_);
    }
    void reset(const ClientStatus& status) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_ = status;
    }
    template <class Change>
    void update(Change&& change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change(status_);
    }
    // The one place the state changes: throughput reads 0 outside streaming; going idle
    // keeps the last message.
    void setState(ClientState state, const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.state = state;
        if (state != ClientState::kIdle) status_.message = message;
        if (state != ClientState::kStreaming) status_.throughput = 0;
    }

private:
    mutable std::mutex mutex_;
    ClientStatus status_;
};

}  // namespace quorvan_net
