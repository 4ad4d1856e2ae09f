// Fault injection: the client's decoder notices damaged packets, and the stream recovers
// through a fresh start; connections that drop, stall or arrive in fragments.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "stream/stream_packet.h"
#include "support/decoded_stream.h"
#include "support/sim_fixture.h"

namespace sim_test {
namespace {

using quorvan_net::intMember;
using quorvan_net::StreamItem;

class FaultTest : public SimFixture {
protected:
    std::unique_ptr<SimClient> streaming() {
        auto c = connect();
        EXPECT_EQ(intMember(c->start("SIM1A0001", 2e6, 100e6), "err", 1), 0);
        c->pumpPackets(2);
        return c;
    }
};

// Receives and decodes packet by packet until the decoder shows what the test waits for;
// packets already on their way when the simulator was asked for something come first.
void decodeUntil(SimClient& c, DecodedStream& d, size_t& fed, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "still waiting; last failure: " << d.lastReason;
        c.pumpPackets(c.packetCount() + 1);
        fed = d.feed(c.items, fed);
    }
}

// The largest step between the time stamps of consecutive full-band packets so far, ns.
int64_t largestStampStep(const SimClient& c) {
    quorvan_net::StreamState state;
    int64_t previous = 0, largest = 0;
    bool first = true;
    for (const auto& item : c.items) {
        if (item.kind != StreamItem::Kind::kFullBandPacket) continue;
        quorvan_net::PacketHeader header;
        std::string reason;
        if (!quorvan_net::parsePacketHeader(state, item.bytes.data(), item.bytes.size(), header, reason)) break;
        if (!first) largest = std::max(largest, header.timestamp - previous);
        previous = header.timestamp;
        first = false;
    }
    return largest;
}

struct DamageCase {
    const char* command;
    const char* event;  // the simulator's line once it damaged a packet
    const char* reasonStart;
};

std::ostream& operator<<(std::ostream& out, const DamageCase& c) { return out << c.command; }

class DamageTest : public FaultTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamageTest, DamagedPacketFailsDecodingAndFreshStartRecovers) {
    startSim();
    auto c = streaming();
    const size_t since = sim->mark();
    ASSERT_EQ(sim->command(std::string(GetParam().command) + " 1").rfind("ok", 0), 0u);
    ASSERT_FALSE(sim->waitForLine(GetParam().event, since).empty());
    // Packets already on their way when the command came precede the damaged one, however
    // many they are: receive until the decoder meets it.
    DecodedStream d;
    size_t fed = 0;
    decodeUntil(*c, d, fed, [&] { return d.failures > 0; });
    ASSERT_EQ(d.failures, 1u);
    EXPECT_EQ(d.lastReason.rfind(GetParam().reasonStart, 0), 0u) << d.lastReason;
    EXPECT_EQ(d.fresh.load(), 1);
    EXPECT_FALSE(d.pipeline.fullBandAccepting());

    // What the session thread does on the fresh flag; decoding resumes with the announcement.
    c->send("{\"type\":\"fresh\",\"tuner\":0}");
    const size_t framesBefore = d.frames();
    decodeUntil(*c, d, fed, [&] { return d.pipeline.fullBandAccepting() && d.frames() > framesBefore; });
    EXPECT_EQ(d.failures, 1u) << d.lastReason;
}

INSTANTIATE_TEST_SUITE_P(Damage, DamageTest,
                         ::testing::Values(DamageCase{"corrupt", "corrupted id=", "header: bad magic"},
                                           DamageCase{"truncate", "truncated id=", "rice: truncated"}));

TEST_F(FaultTest, CloseAfterDropsTheConnectionWithoutACloseFrame) {
    startSim();
    auto c = streaming();
    const size_t since = sim->mark();
    ASSERT_EQ(sim->command("close-after 3"), "ok close-after 3");
    // Packets already on their way when the command was applied are not among the 3, so
    // the client may hold more than 3 beyond this count; the simulator says how many it sent.
    const size_t before = c->packetCount();
    try {
        c->pump(5000);
        FAIL() << "the connection stayed open";
    } catch (const quorvan_net::ClosedError&) {
        FAIL() << "a close frame arrived";
    } catch (const quorvan_net::NetError&) {
    }
    const std::string aborted = sim->waitForLine("aborted id=", since);
    const size_t at = aborted.find(" packets=");
    ASSERT_NE(at, std::string::npos) << aborted;
    const size_t sent = std::stoul(aborted.substr(at + 9));
    EXPECT_EQ(c->packetCount(), sent) << "every packet sent before the drop arrives, none after it";
    EXPECT_GE(sent, before + 3);
}

TEST_F(FaultTest, FragmentedMessagesArriveWhole) {
    startSimWithDump({"--fragment", "100"});
    auto c = streaming();
    c->pumpPackets(6);
    DecodedStream d;
    d.feed(c->items);
    EXPECT_EQ(d.failures, 0u) << d.lastReason;
    EXPECT_GT(d.frames(), 0u);
    const auto intended = readDump<int16_t>(1);
    ASSERT_GE(intended.size(), d.samples.size());
    for (size_t i = 0; i < d.samples.size(); ++i) ASSERT_EQ(d.samples[i] * 32768.0f, float(intended[i])) << i;
}

TEST_F(FaultTest, StallPausesTheStreamAndItResumes) {
    startSim();
    auto c = streaming();
    const size_t since = sim->mark();
    ASSERT_EQ(sim->command("stall 300"), "ok stall 300");
    ASSERT_FALSE(sim->waitForLine("stall ms=300", since).empty());
    // The first packet after the pause carries its gap in the time stamps.
    c->pumpUntil([&] { return largestStampStep(*c) >= 300000000; }, "a packet stamped after the pause");
    c->pumpPackets(c->packetCount() + 2);
    DecodedStream d;
    d.feed(c->items);
    EXPECT_EQ(d.failures, 0u) << d.lastReason;
}

TEST_F(FaultTest, DelayedUpgradeOutlastsAShortConnectTimeout) {
    startSim({"--upgrade-delay", "3000"});
    quorvan_net::Url url{false, "127.0.0.1", sim->port(), "/iq"};
    EXPECT_THROW(quorvan_net::wsConnect(url, "", "", 300), quorvan_net::NetError);
    ASSERT_EQ(sim->command("upgrade-delay 0"), "ok upgrade-delay 0");
    EXPECT_NO_THROW(connect());
}

TEST_F(FaultTest, ServerPingsLeaveTheSessionUsable) {
    startSim();
    auto c = connect();
    ASSERT_EQ(sim->command("ping"), "ok ping 1");
    // The ping is on its way before anything sent after the command is answered, so the
    // answer below arrives only behind it.
    c->send("{\"type\":\"set_min_margin\",\"min_margin\":0}");
    EXPECT_EQ(intMember(c->waitFor("min_margin"), "min_margin", -1), 0);
}

TEST_F(FaultTest, ServerAnswersAPingWithAPong) {
    startSim();
    auto c = connect("", false);
    const uint8_t payload[] = {'a', 'b', 'c'};
    const auto ping = quorvan_net::wsClientFrame(9, payload, sizeof payload);
    c->socket->connection->sendAll(ping.data(), ping.size());
    std::vector<uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < 5) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "only " << got.size() << " bytes of the pong arrived";
        uint8_t buf[64];
        const size_t n = c->socket->connection->receive(buf, sizeof buf, 100);
        got.insert(got.end(), buf, buf + n);
    }
    const std::vector<uint8_t> pong = {0x8a, 0x03, 'a', 'b', 'c'};
    EXPECT_EQ(got, pong);
}

}  // namespace
}  // namespace sim_test
