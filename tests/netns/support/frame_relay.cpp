/*
 * Forwards raw Ethernet frames between two interfaces, one packet socket each, and serves line
 * commands from a descriptor, all in a single poll loop. Each frame read on one side passes
 * through that direction's ImpairedPath (up_ for client to server, down_ for server to client),
 * which drops it or gives it a release time. Admitted frames wait in held_, a min-heap on release
 * time, until sendDue writes them to the other side. waitMs sizes the poll timeout to the earliest
 * held frame. Commands change either path's Impairment or read its counters, and "quit" or the end
 * of input ends run.
 */
#include "frame_relay.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace netns_test {

namespace {

// Size of buffer_, the one receive buffer reused for every frame; held_ gets a copy of just the
// bytes read.
constexpr size_t kMaxFrame = 65536;
constexpr int kBurst = 256;               // frames read from one side before looking at the other
// 8 MiB is asked for each receive and send buffer, so bursts queue in the kernel while the loop is
// busy; the FORCE options pass the usual size cap when the process is allowed to.
constexpr int kSocketBuffer = 8 << 20;

void setOption(int fd, int level, int name, const void* value, socklen_t size) {
    // Best effort: an older kernel lacks some options, and the loop copes without them.
    (void)::setsockopt(fd, level, name, value, size);
}

// A raw socket that sees every frame arriving on the interface, bound before it takes any,
// so that no frame of another interface slips in.
int openInterface(const std::string& name, int& index) {
    index = static_cast<int>(::if_nametoindex(name.c_str()));
    if (index == 0) throw std::runtime_error("no interface " + name);
    const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error(std::string("packet socket: ") + std::strerror(errno));
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = index;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("bind to " + name + ": " + std::strerror(errno));
    }
    const int one = 1;
    // Frames the relay itself sends here would otherwise be read back and forwarded again; receive
    // also skips PACKET_OUTGOING frames for kernels where this option fails.
    setOption(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    packet_mreq promiscuous{};
    promiscuous.mr_ifindex = index;
    // Promiscuous membership lets the interface take frames addressed to the far end's hardware
    // address, not just its own.
    promiscuous.mr_type = PACKET_MR_PROMISC;
    setOption(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promiscuous, sizeof promiscuous);
    setOption(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer);
    setOption(fd, SOL_SOCKET, SO_SNDBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer);
    return fd;
}

// Produces e.g. "up frames=10 bytes=980 dropped=1 opens=2", the key=value shape that NetnsBridge's
// counter() searches for.
std::string countersText(const char* name, const PathCounters& c) {
    return std::string(name) + " frames=" + std::to_string(c.frames) + " bytes=" + std::to_string(c.bytes) +
           " dropped=" + std::to_string(c.dropped) + " opens=" + std::to_string(c.opens);
}

}  // namespace

// Seeds one apart give the two directions different loss, jitter and reorder draws, while the same
// seed repeats a run's choices.
FrameRelay::FrameRelay(const std::string& clientInterface, const std::string& serverInterface, uint32_t seed)
    : up_(seed), down_(seed + 1), buffer_(kMaxFrame) {
    client_.fd = openInterface(clientInterface, client_.index);
    // A throwing constructor runs no destructor, so the client socket opened just before is closed
    // here.
    try {
        server_.fd = openInterface(serverInterface, server_.index);
    } catch (...) {
        ::close(client_.fd);
        throw;
    }
}

FrameRelay::~FrameRelay() {
    ::close(client_.fd);
    ::close(server_.fd);
}

void FrameRelay::run(int commands, FILE* answers) {
    for (;;) {
        pollfd fds[3] = {{client_.fd, POLLIN, 0}, {server_.fd, POLLIN, 0}, {commands, POLLIN, 0}};
        // On EINTR ready is negative, so every read below is skipped but due frames are still
        // sent.
        const int ready = ::poll(fds, 3, waitMs());
        if (ready < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
        if (ready > 0 && (fds[0].revents & POLLIN)) receive(client_, server_, up_);
        if (ready > 0 && (fds[1].revents & POLLIN)) receive(server_, client_, down_);
        sendDue(RelayClock::now());
        // Commands come after forwarding in the same round; POLLHUP is taken too, so a closed pipe
        // reaches read, which returns 0 and ends the loop.
        if (ready > 0 && (fds[2].revents & (POLLIN | POLLHUP)) && !readCommands(commands, answers)) return;
    }
}

void FrameRelay::receive(const Side& from, const Side& to, ImpairedPath& path) {
    // At most kBurst frames per call, so a flooded side cannot starve the other side, the due
    // sends or the commands; the socket is non-blocking, so an empty read ends the burst.
    for (int i = 0; i < kBurst; ++i) {
        sockaddr_ll source{};
        socklen_t size = sizeof source;
        const ssize_t got = ::recvfrom(from.fd, buffer_.data(), buffer_.size(), 0, reinterpret_cast<sockaddr*>(&source), &size);
        if (got <= 0) return;
        if (source.sll_pkttype == PACKET_OUTGOING) continue;
        // Openings are counted before admit, so a SYN that is then lost still counts.
        if (opensTcpConnection(buffer_.data(), size_t(got))) path.countOpen();
        RelayClock::time_point release;
        if (!path.admit(size_t(got), RelayClock::now(), release)) continue;
        // nextOrder_ breaks ties between equal release times, so such frames leave in arrival
        // order.
        held_.push(Held{release, nextOrder_++, to.fd, to.index, std::vector<uint8_t>(buffer_.begin(), buffer_.begin() + got)});
    }
}

void FrameRelay::sendDue(RelayClock::time_point now) {
    // held_.top() is the earliest release, so the loop stops at the first frame not yet due.
    while (!held_.empty() && held_.top().release <= now) {
        const Held& frame = held_.top();
        sockaddr_ll target{};
        target.sll_family = AF_PACKET;
        target.sll_ifindex = frame.toIndex;
        target.sll_halen = ETH_ALEN;
        // The link-layer destination is the frame's own destination MAC, its first six bytes.
        std::memcpy(target.sll_addr, frame.frame.data(), ETH_ALEN);
        const ssize_t sent = ::sendto(frame.toFd, frame.frame.data(), frame.frame.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&target), sizeof target);
        // A short or failed send is charged to the path that admitted the frame (frames bound for
        // the server came through up_); the frame is popped either way, not retried.
        if (sent != static_cast<ssize_t>(frame.frame.size())) (frame.toFd == server_.fd ? up_ : down_).sendFailed(frame.frame.size());
        held_.pop();
    }
}

int FrameRelay::waitMs() const {
    if (held_.empty()) return 1000;
    // Example: 2.7 ms left casts down to 2 ms, and the +1 gives a 3 ms wait.
    const auto left = held_.top().release - RelayClock::now();
    if (left <= RelayClock::duration::zero()) return 0;
    // Rounded up, so that the wake finds the frame due rather than spinning just before it.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
}

bool FrameRelay::readCommands(int commands, FILE* answers) {
    char chunk[4096];
    const ssize_t got = ::read(commands, chunk, sizeof chunk);
    // 0 is the end of input and ends the relay; an interrupted read or one with nothing ready
    // keeps it going; any other error ends it.
    if (got <= 0) return got < 0 && (errno == EINTR || errno == EAGAIN);
    pending_.append(chunk, size_t(got));
    // A command may arrive split across reads; pending_ keeps the partial line until its newline
    // comes.
    for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        if (!handleLine(line, answers)) return false;
    }
    return true;
}

bool FrameRelay::handleLine(const std::string& line, FILE* answers) {
    RelayCommand command;
    std::string error;
    // A bad line gets an "error:" answer and changes nothing, since the change is applied only
    // after parsing succeeds.
    if (!parseRelayCommand(line, command, error)) {
        std::fprintf(answers, "error: %s\n", error.c_str());
    } else if (command.kind == RelayCommand::Kind::kQuit) {
        std::fprintf(answers, "ok\n");
        std::fflush(answers);
        return false;
    } else if (command.kind == RelayCommand::Kind::kStats) {
        std::fprintf(answers, "ok %s\n", statsText().c_str());
    } else {
        // Each chosen path takes its current Impairment, changed only in the settings the command
        // names, so earlier settings survive a later command.
        for (ImpairedPath* path : {command.up ? &up_ : nullptr, command.down ? &down_ : nullptr}) {
            if (path == nullptr) continue;
            Impairment impairment = path->impairment();
            command.change.applyTo(impairment);
            path->set(impairment);
        }
        std::fprintf(answers, "ok\n");
    }
    std::fflush(answers);
    return true;
}

std::string FrameRelay::statsText() const {
    return countersText("up", up_.counters()) + " " + countersText("down", down_.counters());
}

}  // namespace netns_test
