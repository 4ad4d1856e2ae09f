// The adapter enumeration of the Windows build, on a network whose interfaces are known:
// scripts/test-windows.sh runs it under wine inside a network namespace and names them in
// QUORVAN_TEST_USABLE ("ADDRESS/PREFIX ...", in enumeration order) and QUORVAN_TEST_UNUSABLE
// (addresses that are present but must be left out: loopback, an interface that is down).
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/interface_addresses.h"

namespace quorvan_net {
namespace mdns {
namespace {

std::string dotted(uint32_t networkOrder) {
    const auto* b = reinterpret_cast<const unsigned char*>(&networkOrder);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::vector<std::string> words(const char* variable) {
    std::vector<std::string> result;
    const char* text = std::getenv(variable);
    std::istringstream in(text ? text : "");
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// What the system reports, unfiltered: "ADDRESS/PREFIX" with the adapter's kind and state.
struct Reported {
    std::string address;  // with its prefix length
    bool loopback;
    bool up;
};

std::vector<Reported> reportedAddresses() {
    ULONG size = 64 * 1024;
    std::vector<unsigned char> buffer(size);
    auto* first = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
    EXPECT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, first, &size), static_cast<ULONG>(NO_ERROR));
    std::vector<Reported> result;
    for (auto* adapter = first; adapter; adapter = adapter->Next)
        for (auto* u = adapter->FirstUnicastAddress; u; u = u->Next)
            result.push_back({dotted(reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr)->sin_addr.s_addr) +
                                  "/" + std::to_string(u->OnLinkPrefixLength),
                              adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK, adapter->OperStatus == IfOperStatusUp});
    return result;
}

const Reported* find(const std::vector<Reported>& all, const std::string& address) {
    for (const Reported& r : all)
        if (r.address.compare(0, address.size() + 1, address + "/") == 0) return &r;
    return nullptr;
}

class KnownNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        usable = words("QUORVAN_TEST_USABLE");
        unusable = words("QUORVAN_TEST_UNUSABLE");
        if (usable.empty()) GTEST_SKIP() << "needs the network namespace of scripts/test-windows.sh";
    }
    std::vector<std::string> usable, unusable;
};

// Up, able to multicast, not loopback: every address of such an adapter, in order, and
// nothing of the machine's own network.
TEST_F(KnownNetwork, UsableAddressesAreExactlyTheNamespacesOwn) {
    std::vector<std::string> expected;
    for (const std::string& u : usable) expected.push_back(u.substr(0, u.find('/')));
    std::vector<std::string> found;
    for (uint32_t a : usableInterfaceAddresses()) found.push_back(dotted(a));
    EXPECT_EQ(found, expected);
}

// The left-out addresses are there to be found, so it is the filter that drops them;
// the usable ones carry the netmask they were given.
TEST_F(KnownNetwork, SystemReportsWhatTheFilterDecidesOn) {
    const std::vector<Reported> all = reportedAddresses();
    for (const std::string& u : usable) {
        const Reported* r = find(all, u.substr(0, u.find('/')));
        ASSERT_NE(r, nullptr) << u;
        EXPECT_EQ(r->address, u);
        EXPECT_TRUE(r->up && !r->loopback) << u;
    }
    ASSERT_FALSE(unusable.empty());
    for (const std::string& address : unusable) {
        const Reported* r = find(all, address);
        ASSERT_NE(r, nullptr) << address;
        EXPECT_TRUE(r->loopback || !r->up) << address;
    }
}

}  // namespace
}  // namespace mdns
}  // namespace quorvan_net
