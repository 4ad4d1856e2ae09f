#include "stream_command/stream_console.h"

#include <windows.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace stream_console {

namespace {

// Lock-free, so the handler may set it.
std::atomic<uint8_t> gStopSignal{0};
static_assert(std::atomic<uint8_t>::is_always_lock_free, "a signal handler sets the stop flag");

// The C runtime calls this on a thread of its own and then restores the default action,
// so a second Ctrl-C (while stopping hangs) ends the process as usual.
void onStopSignal(int) { gStopSignal.store(1); }

// Windows cannot wait on a pipe or console together with a time-out, so one thread reads
// standard input and hands over what came. It may stay blocked in a read until the
// process ends, so it shares this state and is never joined.
struct InputShared {
    std::mutex lock;
    std::condition_variable arrived;
    std::string pending;
    bool ended = false;
};

void readStandardInput(std::shared_ptr<InputShared> shared) {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        const bool ok = in != nullptr && in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof buffer, &n, nullptr);
        std::lock_guard<std::mutex> hold(shared->lock);
        if (!ok || n == 0) {
            shared->ended = true;
            shared->arrived.notify_all();
            return;
        }
        shared->pending.append(buffer, n);
        shared->arrived.notify_all();
    }
}

std::shared_ptr<InputShared> inputReader() {
    static const std::shared_ptr<InputShared> shared = [] {
        auto s = std::make_shared<InputShared>();
        std::thread(readStandardInput, s).detach();
        return s;
    }();
    return shared;
}

}  // namespace

void installStopHandlers() {
    std::signal(SIGINT, onStopSignal);
    std::signal(SIGBREAK, onStopSignal);
    std::signal(SIGTERM, onStopSignal);
}

bool stopRequested() { return gStopSignal.load() != 0; }

quorvan_net::StopFlag stopFlag() { return &gStopSignal; }

StopSignalsBlocked::StopSignalsBlocked() = default;
StopSignalsBlocked::~StopSignalsBlocked() = default;

void pause(int waitMs) { std::this_thread::sleep_for(std::chrono::milliseconds(waitMs)); }

bool stdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }

long readInput(char* buffer, size_t capacity, int waitMs) {
    const std::shared_ptr<InputShared> shared = inputReader();
    std::unique_lock<std::mutex> hold(shared->lock);
    shared->arrived.wait_for(hold, std::chrono::milliseconds(waitMs),
                             [&] { return !shared->pending.empty() || shared->ended; });
    if (shared->pending.empty()) return shared->ended ? -1 : 0;
    const size_t n = std::min(capacity, shared->pending.size());
    std::memcpy(buffer, shared->pending.data(), n);
    shared->pending.erase(0, n);
    return static_cast<long>(n);
}

}  // namespace stream_console
