/*
 * Runs a scripted multicast DNS responder on its own thread. The constructor starts the thread and
 * blocks until the thread has entered the namespace and opened its socket, or has recorded why it
 * could not. The thread then polls the socket until `stop_` is set and passes each datagram, with
 * its kernel arrival stamp, to `handle`. `handle` either counts a marker, or reads a query, sends
 * the script's replies and records the query. `queries_`, `markers_`, `ready_` and `setupError_`
 * are shared under `mutex_`, and every change notifies `changed_`, which is what `waitFor` and
 * `drain` wait on.
 */
#include "scripted_responder.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "netns_pair.h"

namespace discovery_test {

namespace {

constexpr uint16_t kMdnsPort = 5353;
constexpr char kGroup[] = "224.0.0.251";
// Sent without its terminating zero (`sizeof` minus one), and `handle` counts a datagram as a
// marker only when its whole payload equals this text.
constexpr char kMarker[] = "marker: everything before me has arrived";
// The poll time-out bounds how long the destructor waits for the thread to see `stop_`.
constexpr int kPollMs = 20;

// Reads a big-endian 16-bit field; for example, bytes 0x00 0x0C give 12.
uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

sockaddr_in ipv4(const char* address, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// The responder's socket: port 5353, in the group on the responder's veth only.
int openResponderSocket() {
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) throw std::runtime_error("responder socket");
    const int one = 1, zero = 0, ttl = 255;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Bound to the wildcard address, so the socket receives both the group's datagrams and the
    // unicast markers that `drain` sends to `kResponderAddress`.
    const sockaddr_in any = ipv4("0.0.0.0", kMdnsPort);
    ip_mreq membership{};
    ::inet_pton(AF_INET, kGroup, &membership.imr_multiaddr);
    ::inet_pton(AF_INET, kResponderAddress, &membership.imr_interface);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
        ::setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
        ::close(s);
        throw std::runtime_error("responder cannot listen on 5353");
    }
    ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &membership.imr_interface, sizeof membership.imr_interface);
    ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_LOOP, &zero, sizeof zero);
    ::setsockopt(s, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    // The kernel stamps each datagram as it arrives: a busy machine may run this thread late.
    ::setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    return s;
}

// When the datagram arrived, on the steady clock: its kernel stamp (wall clock) carried over
// by its age; now when it has none.
std::chrono::steady_clock::time_point arrivalTime(msghdr& message) {
    const auto now = std::chrono::steady_clock::now();
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{}, wall{};
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        ::clock_gettime(CLOCK_REALTIME, &wall);
        // The age is the wall clock now minus the kernel stamp; for example, wall 10.000 s and
        // stamp 9.997 s give 3 ms, so the arrival is `now` minus 3 ms.
        const std::chrono::nanoseconds age =
            std::chrono::seconds(wall.tv_sec - stamp.tv_sec) + std::chrono::nanoseconds(wall.tv_nsec - stamp.tv_nsec);
        // A negative age, as when the wall clock steps back, is clamped to zero, so the arrival is
        // never later than `now`.
        return now - std::max(std::chrono::nanoseconds(0), age);
    }
    return now;
}

}  // namespace

// The name is compared as dotted labels with no trailing dot, exactly and case-sensitively.
bool ReceivedQuery::asks(const std::string& name, uint16_t type) const {
    for (const AskedQuestion& q : questions)
        if (q.name == name && q.type == type) return true;
    return false;
}

bool readQuery(const uint8_t* data, size_t size, std::vector<AskedQuestion>& questions) {
    // The 12-byte header must be present, and a set QR bit (0x80 in byte 2) marks a response,
    // which is rejected.
    if (size < 12 || (data[2] & 0x80)) return false;
    size_t p = 12;
    // Only the question count in bytes 4–5 is read, so a query that also carries answer records
    // leaves bytes after the questions and fails the final check.
    for (uint16_t i = 0, n = read16(data + 4); i < n; ++i) {
        AskedQuestion q;
        while (p < size && data[p] != 0) {
            const size_t length = data[p];
            // Lengths above 63 cover compression pointers, which are rejected instead of followed.
            if (length > 63 || p + 1 + length > size) return false;
            if (!q.name.empty()) q.name += '.';
            q.name.append(reinterpret_cast<const char*>(data + p + 1), length);
            p += 1 + length;
        }
        // Needs the terminating zero byte plus two bytes of type and two of class; `qclass` keeps
        // any top bit exactly as sent.
        if (p + 5 > size) return false;
        q.type = read16(data + p + 1);
        q.qclass = read16(data + p + 3);
        p += 5;
        questions.push_back(q);
    }
    return p == size;
}

ScriptedResponder::ScriptedResponder(const std::string& ns, Script script) : ns_(ns), script_(std::move(script)) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ready_ || !setupError_.empty(); });
    // The thread is joined before throwing because destroying a joinable `std::thread` terminates
    // the program.
    if (!setupError_.empty()) {
        lock.unlock();
        thread_.join();
        throw std::runtime_error(setupError_);
    }
}

ScriptedResponder::~ScriptedResponder() {
    stop_ = true;
    // Joining waits at most one poll interval plus any `handle` in progress; the socket is closed
    // only afterwards because the thread is still using it until then.
    thread_.join();
    if (socket_ >= 0) ::close(socket_);
}

void ScriptedResponder::serve() {
    try {
        // Entering the namespace and opening the socket both happen on this thread, so the socket
        // belongs to `ns_`.
        test_common::enterNamespace(ns_);
        socket_ = openResponderSocket();
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> lock(mutex_);
        setupError_ = e.what();
        changed_.notify_all();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = true;
        changed_.notify_all();
    }
    uint8_t buffer[9000];
    while (!stop_) {
        pollfd entry{socket_, POLLIN, 0};
        // Time-outs and poll errors both just loop, so `stop_` is checked at least every 20 ms.
        if (::poll(&entry, 1, kPollMs) <= 0) continue;
        sockaddr_in from{};
        iovec data{buffer, sizeof buffer};
        // Sized and aligned for one `timespec` control message, which is what `arrivalTime` looks
        // for.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = ::recvmsg(socket_, &message, 0);
        if (got >= 0) handle(buffer, static_cast<size_t>(got), from, arrivalTime(message));
    }
}

void ScriptedResponder::handle(const uint8_t* data, size_t size, const sockaddr_in& from,
                               std::chrono::steady_clock::time_point arrived) {
    const bool marker = std::string(reinterpret_cast<const char*>(data), size) == kMarker;
    ReceivedQuery query;
    query.at = arrived;
    query.sourcePort = ntohs(from.sin_port);
    // Datagrams that are neither a marker nor a readable query are dropped without being recorded
    // or counted.
    if (!marker && !readQuery(data, size, query.questions)) return;
    // The script runs without the lock, and its replies are sent before the query is recorded, so
    // a waiter that sees the query knows the replies have already gone out.
    const std::vector<Reply> replies = marker ? std::vector<Reply>{} : script_(query);
    const sockaddr_in group = ipv4(kGroup, kMdnsPort);
    for (const Reply& reply : replies) {
        // `sender` replies go back by unicast to the query's source address and port.
        const sockaddr_in& to = reply.to == Reply::group ? group : from;
        ::sendto(socket_, reply.datagram.data(), reply.datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (marker) {
        ++markers_;
    } else {
        queries_.push_back(query);
    }
    changed_.notify_all();
}

ScriptedResponder::Queries ScriptedResponder::queries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
}

bool ScriptedResponder::waitFor(const std::function<bool(const Queries&)>& done, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked under the lock on each notification, and on time-out its last
    // result is returned.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(queries_); });
}

bool ScriptedResponder::drain(const std::string& clientNs, int timeoutMs) {
    int before = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The count is read before sending, so a marker counted by an earlier drain cannot satisfy
        // this one.
        before = markers_;
    }
    runInNamespace(clientNs, [] {
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = ipv4(kResponderAddress, kMdnsPort);
        ::sendto(s, kMarker, sizeof kMarker - 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ::close(s);
    });
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return markers_ > before; });
}

}  // namespace discovery_test
