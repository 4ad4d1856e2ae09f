#pragma once

// Multicast DNS responders written by others, each started inside the responder
// namespace for one test and stopped with it. Constructors return once every service is
// announced and throw (with the responder's log) when that does not happen in time.

#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "netns_pair.h"
#include "support/child_process.h"

namespace discovery_test {

struct AnnouncedService {
    std::string name;  // instance label, such as "Quorvan Test Rack"
    std::string type;  // "_https._tcp"
    int port = 0;
    std::vector<std::string> txt;  // "key=value"
};

// Why a responder cannot run here ("" when it can).
std::string avahiUnavailableReason();
std::string zeroconfUnavailableReason();

// avahi-daemon without D-Bus, reading static service files; its /run and services
// directory are bind-mounted in a private mount namespace, so nothing on the machine changes.
class AvahiResponder {
public:
    AvahiResponder(const NetnsPair& pair, const std::vector<AnnouncedService>& services);

private:
    test_common::TempDir dir_;
    std::unique_ptr<net_test::ChildProcess> process_;
};

// Debian's python3-zeroconf (under /usr/bin/python3), which packs its answers its own way.
class ZeroconfResponder {
public:
    ZeroconfResponder(const NetnsPair& pair, const std::vector<AnnouncedService>& services);

private:
    test_common::TempDir dir_;
    std::unique_ptr<net_test::ChildProcess> process_;
};

}  // namespace discovery_test
