// Where the tool takes a link's token from besides the link (--token-file, QUORVAN_TOKEN),
// which wins, and that no command leaves a token in its process arguments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#ifdef __linux__
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#include <sys/stat.h>

#include "tool_sim_support.h"

namespace {

using ::testing::HasSubstr;
using tool_test::runTool;

constexpr const char* kToken = "tok-5e1d-SECRET";
constexpr const char* kWrongToken = "not-the-token";

struct TokenCase {
    const char* what;
    bool tokenInLink;
    const char* fileText;  // nullptr: no --token-file
    int fileMode;
    const char* environment;  // nullptr: no QUORVAN_TOKEN
    int exitStatus;
    const char* said;  // on standard error; with exit status 0 the server granted control
};

class TokenSource : public tool_test::ToolSimTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The hello the simulator saw from this run: may=1 when it carried the server's token.
    std::string helloSince(size_t mark) { return sim->waitForLine("hello ", mark); }

    std::vector<std::string> command(const std::string& link) {
        if (std::string(GetParam()) == "probe") return {"probe", link};
        return {"stream", link, "--serial", "SIM1A0001", "--frames", "1000", "-o", file("iq.cf32")};
    }
};

TEST_P(TokenSource, TheFileWinsOverTheEnvironmentWhichServesOnlyALinkWithoutAToken) {
    startSim({"--no-tls", "--token", kToken});
    const std::vector<TokenCase> cases = {
        {"a private file", false, "tok-5e1d-SECRET\r\n", 0600, nullptr, 0, ""},
        {"the environment", false, nullptr, 0, kToken, 0, ""},
        {"the file over the environment", false, "tok-5e1d-SECRET\n", 0600, kWrongToken, 0, ""},
        {"the link's token over the environment", true, nullptr, 0, kWrongToken, 0, ""},
        {"the link's token and a file", true, "tok-5e1d-SECRET", 0600, nullptr, 2,
         "--token-file and a link with its own #token= cannot go together"},
        {"a file others may read", false, "tok-5e1d-SECRET", 0644, nullptr, 2,
         "other users may read or write it (make it owner-only: chmod 600)"},
        {"an empty file", false, "\n", 0600, nullptr, 2, "holds no token"},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = command(link(false, c.tokenInLink ? kToken : ""));
        const std::string path = file("token");
        if (c.fileText != nullptr) {
            test_common::writeFile(path, c.fileText);
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.fileMode)), 0);
            args.insert(args.end(), {"--token-file", path});
        }
        std::map<std::string, std::string> environment;
        if (c.environment != nullptr) environment["QUORVAN_TOKEN"] = c.environment;
        const size_t mark = sim->mark();
        const auto result = runTool(args, 30000, environment);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.err;
        EXPECT_THAT(result.err, HasSubstr(c.said));
        if (c.exitStatus == 0) {
            EXPECT_EQ(sim_test::lineField(helloSince(mark), "may"), "1") << "the token reached the server";
        }
        EXPECT_EQ(result.err.find(kToken), std::string::npos);
        EXPECT_EQ(result.out.find(kToken), std::string::npos);
    }
    // Refused, the file is named with what is wrong.
    const auto refused = runTool({"probe", link(), "--token-file", file("missing")});
    EXPECT_EQ(refused.exitStatus, 2);
    EXPECT_THAT(refused.err, HasSubstr("--token-file: cannot read " + file("missing") + ": no such file"));
}

INSTANTIATE_TEST_SUITE_P(Commands, TokenSource, ::testing::Values("probe", "stream"));

#ifdef __linux__

// A loopback listener that takes one connection and never answers.
class SilentListener {
public:
    SilentListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            ADD_FAILURE() << "no listener";
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() {
        if (peer_ >= 0) ::close(peer_);
        ::close(fd_);
    }
    int port() const { return port_; }
    // True once a client connected, within `timeoutMs`.
    bool accepted(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1) return false;
        peer_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        return peer_ >= 0;
    }

private:
    int fd_ = -1;
    int peer_ = -1;
    int port_ = 0;
};

// fetch and ws, like probe and stream, wipe the token from their arguments once read: by the
// time they connect, /proc/PID/cmdline holds the address but not the token.
TEST(ToolArguments, FetchAndWsLeaveNoTokenInTheirProcessArguments) {
    for (const std::string command : {"fetch", "ws"}) {
        SCOPED_TRACE(command);
        SilentListener listener;
        const std::string address = "127.0.0.1:" + std::to_string(listener.port());
        const std::string url = (command == "ws" ? "ws://" : "http://") + address + "/iq?x=1#token=" + kToken;
        tool_test::ToolProcess tool({command, url, "--timeout", "20000"});
        ASSERT_TRUE(listener.accepted(20000)) << tool.err();
        const std::string arguments = tool_test::readFile("/proc/" + std::to_string(tool.pid()) + "/cmdline");
        EXPECT_THAT(arguments, HasSubstr(address));
        EXPECT_EQ(arguments.find(kToken), std::string::npos);
        tool.signal(SIGTERM);
        tool.wait();
    }
}

#endif

}  // namespace
