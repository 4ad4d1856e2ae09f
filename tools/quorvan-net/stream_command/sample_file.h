#pragma once

// Where the samples (or stream items) go: a file, or standard output that may be a pipe
// nobody reads. A write waits for a blocked output only until the output is abandoned (the
// user stopped), so a stop never hangs in a write. A pipe whose reader went away is the end
// a filter expects, not a failure.

#include <atomic>
#include <cstddef>
#include <string>

namespace stream_output {

class SampleFile {
public:
    SampleFile() = default;
    ~SampleFile();
    SampleFile(const SampleFile&) = delete;
    SampleFile& operator=(const SampleFile&) = delete;

    // false with "cannot open PATH: REASON"; "-" is standard output.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return handle_ >= 0; }
    // The bytes written: all of them, unless writing failed (failed()), the reader went away
    // (readerGone()) or the output stayed blocked once abandoned.
    size_t write(const void* data, size_t size);
    // From any thread: writes from now on give up as soon as the output blocks.
    void abandon() { abandoned_.store(true); }
    bool failed() const { return failed_; }
    bool readerGone() const { return readerGone_; }
    // Why writing or closing failed, in the system's words.
    const std::string& reason() const { return reason_; }
    // false when writing or closing failed.
    bool close();

    // The path as a user reads it: "standard output" for "-".
    static std::string shownName(const std::string& path) { return path == "-" ? "standard output" : path; }

private:
    bool waitWritable();
    void fail(int error);

    int handle_ = -1;
    bool owned_ = false;
    bool regular_ = true;  // a file on disk (or the null device) never blocks for long: no waiting, no pieces
    bool failed_ = false;
    bool readerGone_ = false;
    std::string reason_;
    std::atomic<bool> abandoned_{false};
};

}  // namespace stream_output
