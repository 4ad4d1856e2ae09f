/*
 * Exercises openConnection and the Connection it returns against loopback servers. On the connect
 * side it covers refusals, time-outs, unresolvable names, fallback across a name's two addresses
 * and close-on-exec. On the connection side it covers receive time-outs, an orderly close by the
 * server, a reset peer and a peer that never reads. errorOf checks failures by message text and
 * kindOf by NetErrorKind. Cases that depend on the resolver run the NET_PROBE_PATH program in
 * namespaces made with unshare, and are skipped when that is not possible.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/error_of.h"
#include "common/free_port.h"
#include "common/temp_dir.h"
#include "net/connection.h"
#include "support/child_process.h"
#include "support/full_listener.h"
#include "support/loopback.h"
#include "support/scripted_server.h"
#include "support/send_until_failure.h"
#include "test_timing.h"

namespace quorvan_net {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using net_test::ScriptedServer;

// Long enough that on loopback a connect or receive ends through the event under test, not through
// this limit.
const int kTimeoutMs = 3000;

constexpr auto errorOf = &test_common::errorOf<NetError>;

// Returns the kind of the NetError the action throws. When nothing is thrown it records a failure
// and returns kNetwork, only because some value must be returned.
NetErrorKind kindOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const NetError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return NetErrorKind::kNetwork;
}

std::unique_ptr<Connection> plainTo(int port, const std::string& host = "127.0.0.1") {
    return openConnection(host, port, false, "", kTimeoutMs);
}

TEST(OpenConnection, NothingListeningIsRefused) {
    int port = test_common::freeLoopbackPort();
    // The port was free when chosen, so nothing accepts on it; the message carries the host and
    // port as given.
    EXPECT_EQ(errorOf([&] { plainTo(port); }), "connection refused (127.0.0.1:" + std::to_string(port) + ")");
    EXPECT_EQ(kindOf([&] { plainTo(port); }), NetErrorKind::kRefused);
}

TEST(OpenConnection, SilentServerTimesOutWithinTheTimeout) {
    // A listener whose accept queue is full drops further SYNs: the connect never completes.
    const net_test::FullListener listener;
    const int port = listener.port();

    net_test::Stopwatch watch;
    // A 300 ms time-out, well under kGenerousBoundMs, so the elapsed bound shows that the given
    // time-out ended the connect and not some longer wait.
    EXPECT_EQ(errorOf([&] { openConnection("127.0.0.1", port, false, "", 300); }),
              "connection timed out (127.0.0.1:" + std::to_string(port) + ")");
    EXPECT_LT(watch.elapsedMs(), net_test::kGenerousBoundMs);
    EXPECT_EQ(kindOf([&] { openConnection("127.0.0.1", port, false, "", 300); }), NetErrorKind::kTimedOut);
}

// A host that starts other programs must not hand them its server connections.
TEST(OpenConnection, TheSocketIsClosedOnExec) {
    // Reads until the client closes, so the connection stays up while the client's descriptors are
    // scanned.
    ScriptedServer server([](int fd) {
        char byte;
        while (::recv(fd, &byte, 1, 0) > 0) {
        }
    });
    auto connection = plainTo(server.port());
    int found = 0;
    // Looks at the first 1024 descriptors for sockets whose peer port is the server's. Only the
    // client socket matches: the server's accepted socket has the client's port as its peer, and
    // its listener has no peer. That one socket must carry FD_CLOEXEC.
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        // getpeername fails on closed or unconnected descriptors, which skips them.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != server.port())
            continue;
        ++found;
        EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
    }
    EXPECT_EQ(found, 1);
}

TEST(OpenConnection, UnresolvableHostFailsBeforeAnySocket) {
    // In a network namespace of its own, the lookup cannot leave the machine.
    auto result = net_test::runProcess({"/usr/bin/unshare", "--net", NET_PROBE_PATH, "no-such-host.invalid", "80", "0", "",
                                        "2000"});
    // The probe reports network errors on standard output with status 0, so a non-zero status is
    // taken as unshare failing and the test is skipped.
    if (result.exitCode != 0) GTEST_SKIP() << "cannot create a network namespace: " << result.err;
    EXPECT_EQ(result.out, "net-error\ncannot resolve no-such-host.invalid\n");
    EXPECT_THAT(result.err, HasSubstr("kind: resolve\n"));
}

// Runs the probe with a private /etc/hosts in which `name` has the two addresses 127.0.0.1 and 127.0.0.2.
net_test::ProcessResult probeWithTwoAddresses(const std::string& name, int port) {
    test_common::TempDir dir;
    test_common::writeFile(dir.file("hosts"), "127.0.0.1 " + name + "\n127.0.0.2 " + name + "\n");
    // The private mount namespace lets the shell bind the file over /etc/hosts for the probe
    // alone; $0 is the hosts file, and exec replaces the shell with the probe and its arguments in
    // $@.
    return net_test::runProcess({"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                 "mount --bind \"$0\" /etc/hosts && exec \"$@\"", dir.file("hosts"), NET_PROBE_PATH,
                                 name, std::to_string(port), "0", "", "3000"});
}

TEST(OpenConnection, TriesTheNextAddressWhenOneIsRefused) {
    // Listening on 127.0.0.2 only: 127.0.0.1, which the resolver returns first, refuses.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // 0x7f000002 is 127.0.0.2. The port stays 0 so the kernel picks one, and getsockname reads it
    // back.
    address.sin_addr.s_addr = htonl(0x7f000002);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    net_test::ProcessResult result = probeWithTwoAddresses("two-address-host", ntohs(address.sin_port));
    ::close(listener);
    if (result.exitCode != 0) GTEST_SKIP() << "cannot create a mount namespace: " << result.err;
    EXPECT_EQ(result.out, "ok\n");
}

TEST(OpenConnection, EveryAddressRefusedGivesTheLastFailure) {
    int port = test_common::freeLoopbackPort();
    net_test::ProcessResult result = probeWithTwoAddresses("two-address-host", port);
    if (result.exitCode != 0) GTEST_SKIP() << "cannot create a mount namespace: " << result.err;
    // Both addresses refuse; the message names the host as given, not either address.
    EXPECT_EQ(result.out, "net-error\nconnection refused (two-address-host:" + std::to_string(port) + ")\n");
}

TEST(PlainConnection, SendsAndReceivesBytes) {
    ScriptedServer server([&](int fd) {
        std::string request = net_test::readUntil(fd, "\n");
        net_test::sendText(fd, "echo:" + request);
        net_test::waitForPeerClose(fd);
    });
    auto connection = plainTo(server.port());
    connection->sendAll("ping\n", 5);
    std::string received;
    char buffer[64];
    // The reply may arrive in pieces; the loop gathers until the ten bytes of "echo:ping\n" are
    // in.
    while (received.size() < 10) {
        std::size_t got = connection->receive(buffer, sizeof buffer, kTimeoutMs);
        ASSERT_GT(got, 0u);
        received.append(buffer, got);
    }
    EXPECT_EQ(received, "echo:ping\n");
}

TEST(PlainConnection, ReceiveReturnsZeroWhenNothingArrives) {
    ScriptedServer server([](int fd) { net_test::waitForPeerClose(fd); });
    auto connection = plainTo(server.port());
    char buffer[16];
    // A negative, zero, one and fifty millisecond wait each return 0 promptly; -5 shows that a
    // negative time-out does not block.
    for (int wait : {-5, 0, 1, 50}) {
        net_test::Stopwatch watch;
        EXPECT_EQ(connection->receive(buffer, sizeof buffer, wait), 0u) << wait;
        EXPECT_LT(watch.elapsedMs(), net_test::kGenerousBoundMs);
    }
}

TEST(PlainConnection, OrderlyCloseByTheServerIsAnError) {
    // The script returns at once, closing the accepted socket and giving the client an orderly end
    // of stream.
    ScriptedServer server([](int) {});
    auto connection = plainTo(server.port());
    char buffer[16];
    // Only the close ends this receive before its generous time-out ("no error" after it).
    EXPECT_EQ(errorOf([&] { connection->receive(buffer, sizeof buffer, 20000); }), "connection closed by server");
}

TEST(PlainConnection, SendingNothingDoesNotTouchTheConnection) {
    ScriptedServer server([](int) {});
    auto connection = plainTo(server.port());
    // Even with the server already gone, a zero-length send from a null buffer does not throw.
    EXPECT_NO_THROW(connection->sendAll(nullptr, 0));
}

TEST(PlainConnection, WritingToAGonePeerFailsWithoutSigpipe) {
    // The server resets the connection; later writes hit EPIPE, which must be an error, not a signal.
    ScriptedServer server([](int fd) {
        net_test::readUntil(fd, "x");
        // Linger on with a zero time makes the close, when the script returns, send a reset
        // instead of a FIN.
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    });
    auto connection = plainTo(server.port());
    // A SIGPIPE would end the whole test process, so reaching this comparison shows the write
    // failure became an error.
    EXPECT_THAT(net_test::sendUntilFailure(*connection), StartsWith("send failed: "));
}

TEST(PlainConnection, SendingToAPeerThatNeverReadsGivesUp) {
    std::atomic<bool> testDone{false};
    ScriptedServer server([&](int) {
        while (!testDone.load()) ::usleep(10000);  // holds the connection without reading
    });
    // With 4096 blocks of 1 MiB against a peer that never reads, the socket buffers must fill; the
    // 300 ms time-out is what must end the sends.
    auto connection = openConnection("127.0.0.1", server.port(), false, "", 300);
    std::vector<char> block(1 << 20, 'x');
    net_test::Stopwatch watch;
    std::string error = errorOf([&] {
        for (int i = 0; i < 4096; ++i) connection->sendAll(block.data(), block.size());
    });
    EXPECT_THAT(error, StartsWith("send failed: "));
    EXPECT_LT(watch.elapsedMs(), net_test::kGenerousBoundMs);
    // Set only after the checks, so the server holds the connection through every send; then its
    // script can return.
    testDone.store(true);
}

}  // namespace
}  // namespace quorvan_net
