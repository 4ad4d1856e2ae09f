#pragma once

#include <cstddef>

#include "net/stop_flag.h"

// What the stream command needs of its process and console: stop signals (Ctrl-C, also for
// probe), short waits, and standard input read without blocking the main loop. One file per
// platform.
namespace stream_console {

void installStopHandlers();
bool stopRequested();
// Set by a stop signal; network waits given it end soon after.
quorvan_net::StopFlag stopFlag();

// Threads started while one of these lives leave the stop signals to the main thread
// (POSIX; Windows delivers Ctrl-C on a thread of its own anyway).
class StopSignalsBlocked {
public:
    StopSignalsBlocked();
    ~StopSignalsBlocked();
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
};

// Waits about waitMs; where the platform allows, a stop signal ends the wait early.
void pause(int waitMs);

bool stdoutIsTerminal();

// Up to capacity bytes of standard input: the count, 0 when nothing came within waitMs,
// -1 once the input has ended or failed.
long readInput(char* buffer, size_t capacity, int waitMs);

}  // namespace stream_console
