/*
 * Decides, for one direction of the relay, whether each frame is dropped and when it may go out,
 * from an arrival time the caller gives, and spots frames that open TCP connections. admit counts
 * the frame, applies black hole and random loss, then the rate limit with its drop-tail queue,
 * then either a delayed in-order release or, for reordered frames, release at link departure.
 * linkFreeAt_ and lastInOrder_ carry state from one frame to the next, so calls must come in
 * arrival order.
 */
#include "impairment.h"

#include <algorithm>

namespace netns_test {

namespace {

RelayClock::duration fromMs(double ms) {
    return std::chrono::duration_cast<RelayClock::duration>(std::chrono::duration<double, std::milli>(ms));
}

constexpr size_t kEthernetHeader = 14;
constexpr uint16_t kEtherTypeIpv4 = 0x0800;
constexpr uint8_t kProtocolTcp = 6;
constexpr size_t kTcpFlagsOffset = 13;
constexpr uint8_t kTcpSyn = 0x02;
constexpr uint8_t kTcpAck = 0x10;

}  // namespace

bool opensTcpConnection(const uint8_t* frame, size_t size) {
    if (size < kEthernetHeader + 20) return false;
    if (((frame[12] << 8) | frame[13]) != kEtherTypeIpv4) return false;
    const uint8_t* ip = frame + kEthernetHeader;
    // IHL counts 32-bit words: 5 gives a 20-byte header, and IP options push the TCP header
    // further in.
    const size_t ipHeader = size_t(ip[0] & 0x0f) * 4;
    if ((ip[0] >> 4) != 4 || ipHeader < 20 || ip[9] != kProtocolTcp) return false;
    if (size < kEthernetHeader + ipHeader + kTcpFlagsOffset + 1) return false;
    const uint8_t flags = ip[ipHeader + kTcpFlagsOffset];
    // SYN without ACK is the first segment of a handshake; the SYN-ACK answer is not counted.
    return (flags & kTcpSyn) && !(flags & kTcpAck);
}

bool ImpairedPath::admit(size_t size, RelayClock::time_point now, RelayClock::time_point& release) {
    ++counters_.frames;
    bool overflow = false;
    if (impairment_.blackhole || lost()) {
        ++counters_.dropped;
        return false;
    }
    const RelayClock::time_point sent = departure(size, now, overflow);
    if (overflow) {
        ++counters_.dropped;
        return false;
    }
    const bool reordered = impairment_.reorderPercent > 0 &&
                           std::uniform_real_distribution<double>(0, 100)(random_) < impairment_.reorderPercent;
    if (reordered) {
        release = sent;
    } else {
        // Jitter varies the delay but keeps the order, as a path without reordering does.
        release = std::max(sent + delayOf(), lastInOrder_);
        // Example: delay 50, jitter 20; frame A draws 65 ms, frame B arriving 1 ms later draws 35
        // ms, so B is held until A's release.
        lastInOrder_ = release;
    }
    counters_.bytes += size;
    return true;
}

void ImpairedPath::sendFailed(size_t size) {
    // Undoes the bytes that admit counted; the frame stays counted as arrived.
    counters_.bytes -= size;
    ++counters_.dropped;
}

bool ImpairedPath::lost() {
    return impairment_.lossPercent > 0 &&
           std::uniform_real_distribution<double>(0, 100)(random_) < impairment_.lossPercent;
}

// A link of the given rate sends one frame after the other; a frame that would wait longer
// than the queue holds is dropped, as a full router queue drops it.
RelayClock::time_point ImpairedPath::departure(size_t size, RelayClock::time_point now, bool& overflow) {
    if (impairment_.rateBitsPerSecond <= 0) return now;
    const RelayClock::time_point start = std::max(now, linkFreeAt_);
    // Example: at 1 Mbit/s a 1500-byte frame takes 12 ms, so with a 100 ms queue the tenth
    // back-to-back frame would wait 108 ms and is dropped; a dropped frame leaves linkFreeAt_ as
    // it was.
    if (start - now > fromMs(impairment_.queueMs)) {
        overflow = true;
        return now;
    }
    linkFreeAt_ = start + fromMs(1000.0 * 8.0 * double(size) / impairment_.rateBitsPerSecond);
    return linkFreeAt_;
}

RelayClock::duration ImpairedPath::delayOf() {
    double ms = impairment_.delayMs;
    if (impairment_.jitterMs > 0)
        ms += std::uniform_real_distribution<double>(-impairment_.jitterMs, impairment_.jitterMs)(random_);
    return fromMs(std::max(0.0, ms));
}

}  // namespace netns_test
