/*
 * Creates and removes the namespace pair with ip commands, and runs code inside a namespace on a
 * dedicated thread. The constructor builds everything through create and removes whatever was made
 * if any step throws. The destructor removes both namespaces.
 */
#include "netns_pair.h"

#include <chrono>
#include <stdexcept>
#include <thread>

namespace discovery_test {

namespace {

using test_common::runChecked;

constexpr char kPrefix[] = "qdisc-";
const std::chrono::milliseconds kLinkUpLimit(10000);

}  // namespace

NetnsPair::NetnsPair() {
    // Both names share one fresh base and differ only in their suffix.
    const std::string base = test_common::freshNamespaceBase(kPrefix);
    responder_ = base + "-r";
    client_ = base + "-c";
    // Any failure part way through, including a link that never comes up, removes both namespaces
    // before the exception is rethrown.
    try {
        create();
    } catch (...) {
        remove();
        throw;
    }
}

NetnsPair::~NetnsPair() { remove(); }

void NetnsPair::create() {
    const std::string ip = test_common::ipProgram();
    runChecked({ip, "netns", "add", responder_});
    runChecked({ip, "netns", "add", client_});
    // The veth pair is made inside the responder namespace, and its "vc" end is moved straight
    // into the client namespace.
    runChecked({ip, "-n", responder_, "link", "add", "vr", "type", "veth", "peer", "name", "vc", "netns", client_});
    runChecked({ip, "-n", responder_, "addr", "add", std::string(kResponderAddress) + "/24", "dev", "vr"});
    runChecked({ip, "-n", client_, "addr", "add", std::string(kClientAddress) + "/24", "dev", "vc"});
    // Loopback is brought up in both namespaces as well.
    for (const std::string& ns : {responder_, client_}) runChecked({ip, "-n", ns, "link", "set", "lo", "up"});
    runChecked({ip, "-n", responder_, "link", "set", "vr", "up"});
    runChecked({ip, "-n", client_, "link", "set", "vc", "up"});
    // Addresses are assigned and links set up, but the pair is used only once both ends report up,
    // or 10 s have passed.
    if (!test_common::waitForLinksUp({{responder_, "vr"}, {client_, "vc"}}, test_common::deadlineIn(kLinkUpLimit)))
        throw std::runtime_error("veth pair did not come up");
}

void NetnsPair::remove() {
    // Deleting one namespace destroys the veth pair with it.
    for (const std::string& ns : {responder_, client_}) test_common::deleteNamespace(ns);
}

std::vector<std::string> NetnsPair::inside(const std::string& ns, const std::vector<std::string>& argv) const {
    return test_common::insideNamespace(ns, argv);
}

void runInNamespace(const std::string& ns, const std::function<void()>& body) {
    std::exception_ptr failure;
    // The body runs on its own thread, which is joined before returning, so the call completes
    // synchronously. Exceptions from entering the namespace or from the body are captured there
    // and rethrown on the caller's thread.
    std::thread thread([&] {
        try {
            test_common::enterNamespace(ns);
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace discovery_test
