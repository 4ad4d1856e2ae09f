#pragma once

// Forwards Ethernet frames between two interfaces through raw packet sockets, each direction
// through its own ImpairedPath, while reading commands (relay_commands.h) from a descriptor
// and answering each with one line ("ok ..." or "error: ...").

#include <cstdint>
#include <cstdio>
#include <queue>
#include <string>
#include <vector>

#include "impairment.h"
#include "relay_commands.h"

namespace netns_test {

class FrameRelay {
public:
    // Throws std::runtime_error when an interface cannot be opened.
    FrameRelay(const std::string& clientInterface, const std::string& serverInterface, uint32_t seed);
    ~FrameRelay();
    FrameRelay(const FrameRelay&) = delete;
    FrameRelay& operator=(const FrameRelay&) = delete;

    // Runs until "quit" or the end of `commands`; answers go to `answers`.
    void run(int commands, FILE* answers);

private:
    struct Held {
        RelayClock::time_point release;
        uint64_t order;
        int toFd;
        int toIndex;
        std::vector<uint8_t> frame;
        bool operator>(const Held& other) const {
            return release != other.release ? release > other.release : order > other.order;
        }
    };
    struct Side {
        int fd = -1;
        int index = 0;
    };

    void receive(const Side& from, const Side& to, ImpairedPath& path);
    void sendDue(RelayClock::time_point now);
    // False on "quit" or the end of the commands.
    bool readCommands(int commands, FILE* answers);
    bool handleLine(const std::string& line, FILE* answers);
    std::string statsText() const;
    int waitMs() const;

    Side client_;
    Side server_;
    ImpairedPath up_;
    ImpairedPath down_;
    std::priority_queue<Held, std::vector<Held>, std::greater<Held>> held_;
    uint64_t nextOrder_ = 0;
    std::string pending_;
    std::vector<uint8_t> buffer_;
};

}  // namespace netns_test
