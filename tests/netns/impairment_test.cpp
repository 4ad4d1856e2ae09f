// What one direction of the relay does to frames, on given times.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "impairment.h"

namespace {

using netns_test::ImpairedPath;
using netns_test::Impairment;
using netns_test::RelayClock;
using std::chrono::milliseconds;

// A fixed time one hour past the relay clock's epoch, so every case works on known times instead
// of the real clock.
const RelayClock::time_point kStart = RelayClock::time_point() + std::chrono::hours(1);

// Milliseconds as a double, so sub-millisecond results can be compared with a tolerance of 1e-6.
double msAfter(RelayClock::time_point t, RelayClock::time_point from) {
    return std::chrono::duration<double, std::milli>(t - from).count();
}

// Every case builds its path the same way as the unimpaired ones and then sets only the impairment
// under test.
ImpairedPath pathWith(const Impairment& impairment) {
    ImpairedPath path(7);
    path.set(impairment);
    return path;
}

TEST(ImpairedPath, WithoutImpairmentEveryFrameGoesAtOnce) {
    ImpairedPath path(7);
    RelayClock::time_point release;
    // With no impairment, admit accepts the frame, releases it at its arrival, and counts one
    // frame of 1500 bytes.
    ASSERT_TRUE(path.admit(1500, kStart, release));
    EXPECT_EQ(release, kStart);
    EXPECT_EQ(path.counters().frames, 1u);
    EXPECT_EQ(path.counters().bytes, 1500u);
}

TEST(ImpairedPath, ABlackHoleDropsEverything) {
    Impairment i;
    i.blackhole = true;
    ImpairedPath path = pathWith(i);
    RelayClock::time_point release;
    // Each of the ten frames is refused. dropped counts them all, and bytes counts only frames let
    // through.
    for (int n = 0; n < 10; ++n) EXPECT_FALSE(path.admit(100, kStart, release));
    EXPECT_EQ(path.counters().dropped, 10u);
    EXPECT_EQ(path.counters().bytes, 0u);
}

TEST(ImpairedPath, JitterVariesTheDelayButKeepsTheOrder) {
    Impairment i;
    i.delayMs = 150;
    i.jitterMs = 20;
    ImpairedPath path = pathWith(i);
    RelayClock::time_point last = kStart;
    bool varied = false;
    for (int n = 0; n < 1000; ++n) {
        const RelayClock::time_point arrival = kStart + milliseconds(n);
        RelayClock::time_point release;
        ASSERT_TRUE(path.admit(100, arrival, release));
        // Jitter alone could release a later frame before an earlier one; releases must never go
        // backwards.
        EXPECT_GE(release, last) << "frame " << n << " overtook an earlier one";
        // The delay must stay within 150 ± 20 ms, with 1e-6 allowed for rounding.
        EXPECT_GE(msAfter(release, arrival), 130 - 1e-6);
        EXPECT_LE(msAfter(release, arrival), 170 + 1e-6);
        // At least one of the 1000 delays must be more than 5 ms away from 150, or the jitter did
        // nothing.
        varied = varied || std::abs(msAfter(release, arrival) - 150) > 5;
        last = release;
    }
    EXPECT_TRUE(varied) << "the delay never varied";
}

TEST(ImpairedPath, ReorderedFramesSkipTheDelay) {
    Impairment i;
    i.delayMs = 50;
    i.reorderPercent = 100;
    ImpairedPath path = pathWith(i);
    RelayClock::time_point release;
    ASSERT_TRUE(path.admit(100, kStart, release));
    // At 100 % reorder, every frame skips the 50 ms delay and is released at its arrival.
    EXPECT_EQ(release, kStart);
}

TEST(ImpairedPath, LossDropsAboutTheGivenShare) {
    Impairment i;
    i.lossPercent = 2;
    ImpairedPath path = pathWith(i);
    RelayClock::time_point release;
    // 2 % of 20,000 is 400 drops; the bounds of 300 to 500 allow for randomness.
    for (int n = 0; n < 20000; ++n) path.admit(100, kStart, release);
    EXPECT_GT(path.counters().dropped, 300u);
    EXPECT_LT(path.counters().dropped, 500u);
}

TEST(ImpairedPath, ARateLimitSendsFramesOneAfterTheOtherAndDropsWhenTheQueueIsFull) {
    Impairment i;
    i.rateBitsPerSecond = 1e6;  // a 1250-byte frame takes 10 ms
    i.queueMs = 100;
    ImpairedPath path = pathWith(i);
    std::vector<double> releases;
    for (int n = 0; n < 20; ++n) {
        RelayClock::time_point release;
        if (path.admit(1250, kStart, release)) releases.push_back(msAfter(release, kStart));
    }
    // 1250 bytes at 1e6 bit/s is 10,000 bits, or 10 ms. All 20 frames arrive at kStart, and frame
    // n waits n × 10 ms. A 100 ms queue admits the waits 0 to 100 ms, so 11 frames pass and 9 are
    // dropped.
    ASSERT_EQ(releases.size(), 11u);  // waits of 0, 10, ..., 100 ms fit the queue
    // Frame n is released after its wait plus its own 10 ms of sending: 10, 20, …, 110 ms.
    for (size_t n = 0; n < releases.size(); ++n) EXPECT_NEAR(releases[n], 10.0 * double(n + 1), 1e-6);
    EXPECT_EQ(path.counters().dropped, 9u);
    // Once the link has caught up, a frame goes again after its own sending time.
    RelayClock::time_point release;
    ASSERT_TRUE(path.admit(1250, kStart + milliseconds(500), release));
    // The last release was at 110 ms, so the link is idle at 500 ms and the frame leaves 10 ms
    // later, at 510 ms.
    EXPECT_NEAR(msAfter(release, kStart), 510, 1e-6);
}

TEST(ImpairedPath, AFailedSendCountsAsDropped) {
    ImpairedPath path(7);
    RelayClock::time_point release;
    ASSERT_TRUE(path.admit(800, kStart, release));
    // After a frame was admitted, sendFailed takes its 800 bytes back off the count and counts it
    // as dropped.
    path.sendFailed(800);
    EXPECT_EQ(path.counters().bytes, 0u);
    EXPECT_EQ(path.counters().dropped, 1u);
}

}  // namespace

namespace {

// An Ethernet frame with an IPv4 header of `ipWords` 32-bit words and TCP flags `flags`.
std::vector<uint8_t> tcpFrame(uint8_t flags, uint8_t protocol = 6, uint16_t etherType = 0x0800, int ipWords = 5) {
    // 14 bytes of Ethernet header, then `ipWords` × 4 bytes of IPv4 header, then 20 bytes of TCP
    // header, all zero except the fields set below.
    std::vector<uint8_t> frame(14 + size_t(ipWords) * 4 + 20, 0);
    frame[12] = uint8_t(etherType >> 8);
    frame[13] = uint8_t(etherType);
    // 0x40 sets IP version 4 in the high nibble, and the low nibble gives the header length in
    // words, which is where the TCP header starts.
    frame[14] = uint8_t(0x40 | ipWords);
    frame[14 + 9] = protocol;
    // The flags byte sits 13 bytes into the TCP header, after the IP header's length, so the
    // options case moves it by 4 bytes.
    frame[14 + size_t(ipWords) * 4 + 13] = flags;
    return frame;
}

TEST(OpensTcpConnection, OnlyASynWithoutAckOfIpv4TcpCounts) {
    struct Case {
        const char* name;
        std::vector<uint8_t> frame;
        bool opens;
    };
    std::vector<uint8_t> cutShort = tcpFrame(0x02);
    // 14 + 20 + 13 = 47 bytes ends just before the flags byte, which is at index 47.
    cutShort.resize(14 + 20 + 13);
    // Only 0x02 (SYN alone) in an IPv4 (0x0800) frame of protocol 6 counts, with or without IP
    // options. A set ACK (0x10), protocol 17 or EtherType 0x0806 each rule it out.
    const Case cases[] = {
        {"SYN", tcpFrame(0x02), true},
        {"SYN with IP options", tcpFrame(0x02, 6, 0x0800, 6), true},
        {"SYN-ACK", tcpFrame(0x12), false},
        {"ACK", tcpFrame(0x10), false},
        {"UDP", tcpFrame(0x02, 17), false},
        {"ARP", tcpFrame(0x02, 6, 0x0806), false},
        {"cut before the flags", cutShort, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(netns_test::opensTcpConnection(c.frame.data(), c.frame.size()), c.opens) << c.name;
}

}  // namespace
