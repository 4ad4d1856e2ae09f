#include "stream_command/stream_console.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace stream_console {

namespace {

// Lock-free, so the handler may set it.
std::atomic<uint8_t> gStopSignal{0};
static_assert(std::atomic<uint8_t>::is_always_lock_free, "a signal handler sets the stop flag");

void onStopSignal(int) { gStopSignal.store(1); }

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

// SIGINT and SIGTERM end the loop; a second one (while stopping hangs) kills as usual.
void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    action.sa_flags = SA_RESETHAND;  // no SA_RESTART: the main loop's wait returns at once
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that closes the pipe ends the stream cleanly: the write sees EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() { return gStopSignal.load() != 0; }

quorvan_net::StopFlag stopFlag() { return &gStopSignal; }

StopSignalsBlocked::StopSignalsBlocked() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalsBlocked::~StopSignalsBlocked() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void pause(int waitMs) { poll(nullptr, 0, waitMs); }

bool stdoutIsTerminal() { return isatty(STDOUT_FILENO); }

long readInput(char* buffer, size_t capacity, int waitMs) {
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&fd, 1, waitMs);
    if (ready <= 0 || !(fd.revents & (POLLIN | POLLHUP))) return 0;
    const ssize_t n = read(STDIN_FILENO, buffer, capacity);
    return n > 0 ? static_cast<long>(n) : -1;
}

}  // namespace stream_console
