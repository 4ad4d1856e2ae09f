#pragma once

#include <mutex>

#include "protocol/client_types.h"

namespace quorvan_net {

// What the menu asked for since the session thread last looked.
struct PendingRequests {
    bool tune = false;
    double frequency = 0;
    bool gains = false;
    Gains gainValues;
    bool margin = false;
    int marginValue = 0;
    bool takeControl = false;
};

// The request block under the request lock: newer requests replace pending ones.
class RequestBlock {
public:
    void reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = PendingRequests{};
    }
    void setFrequency(double hz) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.tune = true;
        pending_.frequency = hz;
    }
    void setGains(const Gains& gains) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.gains = true;
        pending_.gainValues = gains;
    }
    void setMargin(int margin) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.margin = true;
        pending_.marginValue = margin;
    }
    void takeControl() {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.takeControl = true;
    }
    // Takes and clears what is pending; a tune stays pending unless tuneDue.
    PendingRequests take(bool tuneDue) {
        std::lock_guard<std::mutex> lock(mutex_);
        PendingRequests taken = pending_;
        if (!tuneDue) taken.tune = false;
        if (tuneDue) pending_.tune = false;
        pending_.gains = pending_.margin = pending_.takeControl = false;
        return taken;
    }

private:
    std::mutex mutex_;
    PendingRequests pending_;
};

}  // namespace quorvan_net
