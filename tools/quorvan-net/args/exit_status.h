#pragma once

// The tool's exit statuses, the same for every command (README.md lists them per command).

namespace args {

enum class ExitStatus : int {
    kSuccess = 0,
    // It did not work: a network error, a file that cannot be read or written, or (discover)
    // nothing found.
    kFailure = 1,
    // Arguments the command cannot use; for decode also an item file it cannot read on.
    kUsage = 2,
    // The server's certificate is not trusted; its fingerprint was printed for --pin.
    kUntrusted = 3,
    // Refused or closed by the server: blocked, full (also still full when the time ran out), closed.
    kClosedByServer = 4,
    // stream: it ended without a single sample, because this user only listens and the
    // receiver is not running (or was stopped), so nothing can arrive without control.
    kNotStreaming = 5,
    // Ctrl-C (or SIGTERM) ended it before it had done what was asked, as a shell reports SIGINT.
    kInterrupted = 130,
};

constexpr int exitCode(ExitStatus status) { return static_cast<int>(status); }

}  // namespace args
