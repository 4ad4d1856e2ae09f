/*
 * Starts avahi-daemon or the zeroconf script inside the responder namespace, announcing given
 * services. For avahi, service files and a config are written into a temporary directory; for
 * zeroconf, the services are passed as a JSON argument. Each constructor blocks until the
 * process's logs show its services announced, and throws otherwise. The *UnavailableReason
 * functions return an empty string when the tool can be used, and a reason when it cannot.
 */
#include "real_responders.h"

#include <chrono>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

#include "common/poll_until.h"

#ifndef DISCOVERY_TEST_ZEROCONF_SCRIPT
#error "DISCOVERY_TEST_ZEROCONF_SCRIPT must name responders/zeroconf_responder.py"
#endif

namespace discovery_test {

namespace {

constexpr char kAvahi[] = "/usr/sbin/avahi-daemon";
constexpr char kUnshare[] = "/usr/bin/unshare";
constexpr char kDebianPython[] = "/usr/bin/python3";
// Limit on the wait for a responder to announce its services; pollUntil checks every 20 ms.
constexpr int kAnnounceTimeoutMs = 20000;

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Counts occurrences that do not overlap: "aa" occurs 2 times in "aaaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// Waits until the output (`log`) or error output of the process holds `text` `count`
// times; throws with both when the process ends or time runs out first.
void waitForLog(net_test::ChildProcess& process, const std::string& log, const std::string& text, size_t count,
                const std::string& what) {
    std::string output;
    // Also settles when the process has exited, so a failed start does not wait out the full time;
    // the count check afterwards decides whether to throw.
    const auto settled = [&] {
        // The output is read from both the log and its ".err" file.
        output = test_common::readFile(log) + test_common::readFile(log + ".err");
        return occurrences(output, text) >= count || !process.running();
    };
    test_common::pollUntil(settled, test_common::deadlineIn(std::chrono::milliseconds(kAnnounceTimeoutMs)),
                           std::chrono::milliseconds(20));
    if (occurrences(output, text) < count)
        throw std::runtime_error(what + " did not announce its services:\n" + output);
}

// Only &, < and > are replaced, which is enough for element text; quotes are kept as they are.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

std::string serviceFile(const AnnouncedService& s) {
    std::string txt;
    for (const std::string& entry : s.txt) txt += "    <txt-record>" + xmlEscaped(entry) + "</txt-record>\n";
    // One service-group per file, with each TXT entry as its own txt-record element; the type is
    // written without escaping.
    return "<?xml version=\"1.0\" standalone='no'?>\n"
           "<!DOCTYPE service-group SYSTEM \"avahi-service.dtd\">\n"
           "<service-group>\n"
           "  <name>" + xmlEscaped(s.name) + "</name>\n"
           "  <service>\n"
           "    <type>" + s.type + "</type>\n"
           "    <port>" + std::to_string(s.port) + "</port>\n" + txt +
           "  </service>\n"
           "</service-group>\n";
}

// Limits avahi to IPv4 on "vr" only, with no D-Bus and no wide-area. It publishes no host-info or
// workstation records, so only the service files are announced.
std::string avahiConfig() {
    return "[server]\n"
           "host-name=quorvan-test-rack\n"
           "use-ipv4=yes\n"
           "use-ipv6=no\n"
           "allow-interfaces=vr\n"
           "enable-dbus=no\n"
           "[wide-area]\n"
           "enable-wide-area=no\n"
           "[publish]\n"
           "publish-hinfo=no\n"
           "publish-workstation=no\n";
}

// Escapes only double quotes and backslashes.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string servicesJson(const std::vector<AnnouncedService>& services) {
    std::string out = "[";
    for (const AnnouncedService& s : services) {
        std::string txt;
        for (const std::string& entry : s.txt) {
            // Splits each TXT entry at its first '='. {"path=/", "v=1"} becomes
            // {"path":"/","v":"1"}, and an entry with no '=' gets the value "".
            const size_t equals = entry.find('=');
            txt += (txt.empty() ? "" : ",") + jsonString(entry.substr(0, equals)) + ":" +
                   jsonString(equals == std::string::npos ? "" : entry.substr(equals + 1));
        }
        // A comma goes before every service except the first, since out holds more than "[" once
        // one service has been written.
        out += (out.size() > 1 ? "," : "") + std::string("{\"name\":") + jsonString(s.name) +
               ",\"type\":" + jsonString(s.type) + ",\"port\":" + std::to_string(s.port) + ",\"txt\":{" + txt + "}}";
    }
    return out + "]";
}

}  // namespace

std::string avahiUnavailableReason() {
    // Checks that both binaries exist and are executable.
    if (::access(kAvahi, X_OK) != 0) return "avahi-daemon is not installed (scripts/install-deps.sh installs it)";
    if (::access(kUnshare, X_OK) != 0) return "unshare is not installed";
    return "";
}

std::string zeroconfUnavailableReason() {
    // zeroconf counts as available when importing it exits with code 0 within 20 s.
    const auto result = net_test::runProcess({kDebianPython, "-c", "import zeroconf"}, {}, 20000);
    return result.exitCode == 0 ? "" : "python3-zeroconf is not installed (scripts/install-deps.sh installs it)";
}

AvahiResponder::AvahiResponder(const NetnsPair& pair, const std::vector<AnnouncedService>& services) {
    const std::string d = dir_.path();
    // mkdir results are ignored; these directories only serve as bind-mount sources and avahi's
    // own /run.
    for (const char* sub : {"/services", "/run", "/run/avahi-daemon"}) ::mkdir((d + sub).c_str(), 0755);
    for (size_t i = 0; i < services.size(); ++i)
        test_common::writeFile(d + "/services/s" + std::to_string(i) + ".service", serviceFile(services[i]));
    test_common::writeFile(d + "/avahi-daemon.conf", avahiConfig());
    // exec keeps one process, which the test stops and which dies with the test.
    const std::string script = "mount --bind " + d + "/services /etc/avahi/services && mount --bind " + d +
                               "/run /run && exec " + kAvahi + " --no-drop-root --no-chroot --no-rlimits -f " + d +
                               "/avahi-daemon.conf";
    // unshare -m with private propagation gives the shell its own mount namespace, so the bind
    // mounts over /etc/avahi/services and /run apply only to avahi inside it.
    process_ = std::make_unique<net_test::ChildProcess>(
        pair.inside(pair.responder(), {kUnshare, "-m", "--propagation", "private", "/bin/sh", "-c", script}),
        dir_.file("avahi.log"));
    // avahi logs "successfully established" once per service, so the wait is for services.size()
    // occurrences; with no services it returns at once.
    waitForLog(*process_, dir_.file("avahi.log"), "successfully established", services.size(), "avahi-daemon");
}

ZeroconfResponder::ZeroconfResponder(const NetnsPair& pair, const std::vector<AnnouncedService>& services) {
    process_ = std::make_unique<net_test::ChildProcess>(
        pair.inside(pair.responder(),
                    {kDebianPython, DISCOVERY_TEST_ZEROCONF_SCRIPT, kResponderAddress, servicesJson(services)}),
        dir_.file("zeroconf.log"));
    // The script is waited on until "ready" appears once.
    waitForLog(*process_, dir_.file("zeroconf.log"), "ready", 1, "python3-zeroconf");
}

}  // namespace discovery_test
