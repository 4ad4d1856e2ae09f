#pragma once

// Where the samples go: a file, or standard output that may be a pipe nobody reads. A write
// waits for a blocked output only until the output is abandoned (the user stopped), so a
// stop never hangs in a write.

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

    // false with a message; "-" is standard output.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return handle_ >= 0; }
    // The bytes written: all of them, unless writing failed (failed()) or the output stayed
    // blocked once abandoned.
    size_t write(const void* data, size_t size);
    // From any thread: writes from now on give up as soon as the output blocks.
    void abandon() { abandoned_.store(true); }
    bool failed() const { return failed_; }
    // false when writing or closing failed.
    bool close();

private:
    bool waitWritable();

    int handle_ = -1;
    bool owned_ = false;
    bool regular_ = true;  // a file on disk never blocks for long: no waiting, no pieces
    bool failed_ = false;
    std::atomic<bool> abandoned_{false};
};

}  // namespace stream_output
