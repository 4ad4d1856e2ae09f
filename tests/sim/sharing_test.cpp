// Several users on one receiver, control and tokens, and the server's limits.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/decoded_stream.h"
#include "support/sim_fixture.h"

namespace sim_test {
namespace {

using quorvan_net::flagMember;
using quorvan_net::intMember;
using quorvan_net::JsonValue;
using quorvan_net::member;
using quorvan_net::stringMember;

// Written to the token file as its second line, after a decoy; TokensAreNeverPrinted looks for
// this text in the output.
constexpr const char* kToken = "open-sesame-0123";

class SharingTest : public SimFixture {
protected:
    // The args are taken by value, so the caller's vector is left unchanged when the token-file
    // option is appended.
    void startWithToken(std::vector<std::string> args = {}) {
        const std::string path = tempDir() + "/tokens";
        std::ofstream(path) << "another-token\n" << kToken << "\n";
        args.push_back("--token-file");
        args.push_back(path);
        startSim(args);
    }

    // Skips "control" messages until one satisfies the condition; throws after 5 s.
    template <class Condition>
    static JsonValue controlWhere(SimClient& c, Condition condition) {
        // A single deadline covers every skipped message, so the 5 s limit is for the whole search
        // and not per message.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     deadline - std::chrono::steady_clock::now())
                                     .count());
            // When left has run out, the timeout is clamped to 1 so that waitFor still gets a
            // positive wait.
            JsonValue m = c.waitFor("control", std::max(1, left));
            if (condition(m)) return m;
        }
    }
};

TEST_F(SharingTest, SecondUserListensAndBothGetTheStream) {
    startSim();
    auto a = connect();
    ASSERT_EQ(intMember(a->start("SIM1A0001", 2e6, 100e6), "err", 1), 0);
    auto b = connect();
    // b connects after a started, so its device list already marks SIM1A0001 busy and running.
    const JsonValue& dev = member(b->devices, "devices").items.at(0);
    EXPECT_TRUE(flagMember(dev, "busy"));
    EXPECT_TRUE(flagMember(member(dev, "shared"), "running"));

    auto reply = b->call("SelectDevice", serialArgs("SIM1A0001"));
    ASSERT_EQ(intMember(reply, "err", 1), 0);
    // b may first get control messages that are older than its own join; the one counting 2 users
    // is the one that reflects b.
    JsonValue control = controlWhere(*b, [](const JsonValue& m) { return intMember(m, "users", 0) == 2; });
    EXPECT_FALSE(flagMember(control, "you"));
    EXPECT_TRUE(flagMember(control, "may"));
    EXPECT_TRUE(flagMember(control, "running"));
    EXPECT_TRUE(flagMember(control, "controlled"));
    EXPECT_EQ(intMember(control, "users", 0), 2);
    // a is told about the second user too, and stays in control.
    control = controlWhere(*a, [](const JsonValue& m) { return intMember(m, "users", 0) == 2; });
    EXPECT_TRUE(flagMember(control, "you"));

    b->call("GetDeviceParams");
    // A listener's Init joins the running stream, and the packets it receives must decode without
    // failure.
    auto init = b->call("Init", recordArgs(b->devRecord, b->tunerRecord));
    EXPECT_EQ(intMember(init, "err", 1), 0);
    b->pumpPackets(5);
    DecodedStream d;
    d.feed(b->items);
    EXPECT_EQ(d.failures, 0u) << d.lastReason;
    EXPECT_GT(d.frames(), 0u);
}

TEST_F(SharingTest, ListenerUpdateIsRefusedAndControllerChangesReachEveryone) {
    startSim();
    auto a = connect();
    ASSERT_EQ(intMember(a->start("SIM1A0001", 2e6, 100e6), "err", 1), 0);
    auto b = connect();
    ASSERT_EQ(intMember(b->start("SIM1A0001", 2e6, 100e6), "err", 1), 0);
    // b's start made it a listener of a's running receiver, so its Update is refused.
    auto refused = b->call("Update", ",\"tuner\":1,\"reason\":131072,\"ext1\":0" + recordArgs(b->devRecord, b->tunerRecord));
    EXPECT_EQ(intMember(refused, "err", 0), 1);
    EXPECT_EQ(stringMember(refused, "lastError"), "not in control");

    std::vector<uint8_t> rec = a->tunerRecord;
    setRecordDouble(rec, 40, 100.3e6);
    ASSERT_EQ(intMember(a->call("Update", ",\"tuner\":1,\"reason\":131072,\"ext1\":0" + recordArgs(a->devRecord, rec)),
                        "err", 1),
              0);
    // Earlier params messages may still carry 100e6; the loop skips them until the retune by a
    // reaches b.
    for (;;) {
        const JsonValue params = b->waitFor("params");
        if (recordDouble(base64Decode(stringMember(params, "a")), 40) == 100.3e6) break;
    }
}

TEST_F(SharingTest, TakeControlMovesControl) {
    startSim();
    auto a = connect();
    ASSERT_EQ(intMember(a->start("SIM1A0001", 2e6, 100e6), "err", 1), 0);
    auto b = connect();
    b->call("SelectDevice", serialArgs("SIM1A0001"));
    // No token file was given, so b may take control.
    ASSERT_EQ(intMember(b->call("TakeControl"), "err", 1), 0);
    controlWhere(*b, [](const JsonValue& m) { return flagMember(m, "you"); });
    // a has to see both users and no longer be the controller; the receiver stays controlled, now
    // by b.
    const JsonValue lost = controlWhere(*a, [](const JsonValue& m) { return intMember(m, "users", 0) == 2 && !flagMember(m, "you"); });
    EXPECT_TRUE(flagMember(lost, "controlled"));
    // Users are numbered in connection order: b is id 2.
    EXPECT_NE(sim->command("users").find("id=2 addr=127.0.0.1 may=1 device=SIM1A0001 control=1"), std::string::npos);
}

TEST_F(SharingTest, WithoutATokenAUserOnlyListens) {
    startWithToken();
    auto listener = connect();
    // A stopped receiver cannot be selected by a listener.
    auto refused = listener->call("SelectDevice", serialArgs("SIM1A0001"));
    EXPECT_EQ(intMember(refused, "err", 0), 1);
    EXPECT_EQ(stringMember(refused, "lastError").rfind("not running", 0), 0u);

    auto owner = connect(kToken);
    ASSERT_EQ(intMember(owner->start("SIM1A0001", 2e6, 100e6), "err", 1), 0);
    EXPECT_TRUE(flagMember(owner->waitFor("control"), "may"));

    auto reply = listener->call("SelectDevice", serialArgs("SIM1A0001"));
    ASSERT_EQ(intMember(reply, "err", 1), 0);
    const JsonValue control = listener->waitFor("control");
    EXPECT_FALSE(flagMember(control, "may"));
    EXPECT_FALSE(flagMember(control, "you"));
    // The listener's control message had may false, so TakeControl is refused.
    auto take = listener->call("TakeControl");
    EXPECT_EQ(intMember(take, "err", 0), 1);
    listener->call("GetDeviceParams");
    EXPECT_EQ(intMember(listener->call("Init", recordArgs(listener->devRecord, listener->tunerRecord)), "err", 1), 0);
    listener->pumpPackets(3);
}

TEST_F(SharingTest, ListenerInitOnAStoppedReceiverIsRefusedUntilItRuns) {
    startWithToken();
    auto owner = connect(kToken);
    ASSERT_EQ(intMember(owner->start("SIM1A0001", 2e6, 100e6), "err", 1), 0);
    // A token that is not in the file is treated like having no token.
    auto listener = connect("wrong-token");
    ASSERT_EQ(intMember(listener->call("SelectDevice", serialArgs("SIM1A0001")), "err", 1), 0);
    listener->call("GetDeviceParams");
    // The owner stops the receiver after the listener selected it but before the listener's Init.
    owner->call("Uninit");
    auto refused = listener->call("Init", recordArgs(listener->devRecord, listener->tunerRecord));
    EXPECT_EQ(intMember(refused, "err", 0), 1);
    EXPECT_EQ(stringMember(refused, "lastError").rfind("not running", 0), 0u);
    // Control messages wait until the listener is told that the receiver stopped.
    controlWhere(*listener, [](const JsonValue& m) { return !flagMember(m, "running"); });

    owner->call("Init", recordArgs(owner->devRecord, owner->tunerRecord));
    // Only once the listener sees running again does its Init succeed.
    controlWhere(*listener, [](const JsonValue& m) { return flagMember(m, "running"); });
    EXPECT_EQ(intMember(listener->call("Init", recordArgs(listener->devRecord, listener->tunerRecord)), "err", 1), 0);
}

TEST_F(SharingTest, TokensAreNeverPrinted) {
    startWithToken();
    auto owner = connect(kToken);
    owner->start("SIM1A0001", 2e6, 100e6);
    const std::string users = sim->command("users");
    EXPECT_EQ(users.find(kToken), std::string::npos);
    // The simulator is stopped before its lines are read, and no output line may contain the
    // token.
    sim->stop();
    for (const auto& line : sim->lines()) EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

// Connecting must fail with this close code, at connect or at the first receive; 0 when the
// connection is still open after a generous wait.
int closeCodeOfNextConnection(int port) {
    // A ClosedError from the constructor, from greet or from pump yields its code; 0 is returned
    // only when pump finishes normally.
    try {
        SimClient c(port);
        c.greet();
        c.pump(20000);
    } catch (const quorvan_net::ClosedError& e) {
        return e.closeCode;
    }
    return 0;
}

TEST_F(SharingTest, FullServerClosesTheNextWebSocketWith4005) {
    // Two places: the third connection is refused with 4005 and a reason that begins with "server
    // full: ".
    startSim({"--max-users", "2"});
    auto a = connect();
    auto b = connect();
    try {
        SimClient c(sim->port());
        c.greet();
        FAIL() << "a third user was served";
    } catch (const quorvan_net::ClosedError& e) {
        EXPECT_EQ(e.closeCode, 4005);
        EXPECT_EQ(std::string(e.what()).rfind("server full: ", 0), 0u) << e.what();
    }
    // A place frees up when a user leaves.
    b.reset();
    // The reconnect has to wait until the simulator logs id 2's disconnect, since the place is
    // free only then.
    ASSERT_FALSE(sim->waitForLine("disconnect id=2").empty());
    EXPECT_NO_THROW(connect());
}

TEST_F(SharingTest, BlockedAddressIsClosedWith4003) {
    startSim();
    // While the loopback address is blocked, the next connection is closed with 4003; after
    // unblocking, connecting works again.
    ASSERT_EQ(sim->command("block 127.0.0.1"), "ok block 127.0.0.1");
    EXPECT_EQ(closeCodeOfNextConnection(sim->port()), 4003);
    ASSERT_EQ(sim->command("unblock 127.0.0.1"), "ok unblock 127.0.0.1");
    EXPECT_NO_THROW(connect());
}

TEST_F(SharingTest, KickClosesTheUserWith4004) {
    startSim();
    auto a = connect();
    ASSERT_EQ(intMember(a->start("SIM1A0001", 2e6, 100e6), "err", 1), 0);
    // 1 is the id of the first user to connect.
    ASSERT_EQ(sim->command("kick 1"), "ok kick 1");
    try {
        a->pump(5000);
        FAIL() << "the user was not disconnected";
    } catch (const quorvan_net::ClosedError& e) {
        EXPECT_EQ(e.closeCode, 4004);
    }
}

// A simulator command, the event number its users should receive, and the lastError a later
// SelectDevice gives.
struct EventCase {
    const char* command;
    int event;
    const char* selectError;
};

std::ostream& operator<<(std::ostream& out, const EventCase& c) { return out << c.command; }

class EventTest : public SimFixture, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventTest, ReceiverEventsReachItsUsersAndStopIt) {
    startSim();
    auto a = connect();
    ASSERT_EQ(intMember(a->start("SIM1A0001", 2e6, 100e6), "err", 1), 0);
    // The command's reply has to begin with "ok".
    ASSERT_EQ(sim->command(std::string(GetParam().command) + " SIM1A0001").rfind("ok", 0), 0u);
    const JsonValue event = a->waitFor("event");
    EXPECT_EQ(intMember(event, "event", 0), GetParam().event);
    auto reply = a->call("SelectDevice", serialArgs("SIM1A0001"));
    EXPECT_EQ(stringMember(reply, "lastError"), GetParam().selectError);
    // After plug the receiver can be selected again, whichever event stopped it.
    ASSERT_EQ(sim->command("plug SIM1A0001"), "ok plug SIM1A0001");
    EXPECT_EQ(intMember(a->call("SelectDevice", serialArgs("SIM1A0001")), "err", 1), 0);
}

// unplug sends event 2 and hides the device; fail sends event 4 and marks it failed.
INSTANTIATE_TEST_SUITE_P(Events, EventTest,
                         ::testing::Values(EventCase{"unplug", 2, "no such device"},
                                           EventCase{"fail", 4, "device failed"}));

}  // namespace
}  // namespace sim_test
