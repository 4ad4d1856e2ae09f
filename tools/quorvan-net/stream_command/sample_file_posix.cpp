/*
 * The POSIX SampleFile. open takes standard output or creates and truncates a file, then records
 * whether the output is regular (a file on disk or the null device). A regular output gets the
 * whole remainder in each write call. Any other output first waits for room with poll in kWaitMs
 * steps and then writes at most PIPE_BUF bytes, so a write after poll reports room does not block.
 * abandon, which may be called from another thread, makes that wait give up once the output is
 * blocked, and EPIPE sets readerGone instead of failing.
 */
#include "stream_command/sample_file.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace stream_output {

namespace {

// A stop is noticed this often while the output is blocked.
constexpr int kWaitMs = 50;

// The null device takes every write at once, like a file on disk.
bool isNullDevice(const struct stat& info) {
    struct stat null {};
    // The output counts as the null device when both it and /dev/null are character devices with
    // the same device number.
    return S_ISCHR(info.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           info.st_rdev == null.st_rdev;
}

}  // namespace

SampleFile::~SampleFile() { close(); }

bool SampleFile::open(const std::string& path, std::string& error) {
    if (path == "-") {
        // Standard output is not owned, so close leaves it open.
        handle_ = STDOUT_FILENO;
    } else {
        handle_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (handle_ < 0) {
            error = "cannot open " + path + ": " + std::strerror(errno);
            return false;
        }
        owned_ = true;
    }
    struct stat info {};
    // If fstat fails, the output is treated as not regular, so its writes go through the wait.
    regular_ = fstat(handle_, &info) == 0 && (S_ISREG(info.st_mode) || isNullDevice(info));
    return true;
}

// A pipe or socket that reports room takes at least PIPE_BUF bytes without blocking.
bool SampleFile::waitWritable() {
    for (;;) {
        pollfd fd{handle_, POLLOUT, 0};
        const bool abandoned = abandoned_.load();
        // Once abandoned, poll checks a single time without waiting, and the wait returns false if
        // there is no room.
        const int ready = poll(&fd, 1, abandoned ? 0 : kWaitMs);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return true;  // the write itself will tell
        if (abandoned) return false;
    }
}

size_t SampleFile::write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size && !failed_ && !readerGone_) {
        if (!regular_ && !waitWritable()) break;
        const size_t piece = regular_ ? size - done : std::min<size_t>(size - done, PIPE_BUF);
        const ssize_t n = ::write(handle_, bytes + done, piece);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EPIPE) {
            readerGone_ = true;
            break;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            fail(n == 0 ? ENOSPC : errno);
        }
    }
    return done;
}

void SampleFile::fail(int error) {
    failed_ = true;
    // Only the first reason is kept, so a failed close does not hide an earlier write error.
    if (reason_.empty()) reason_ = std::strerror(error);
}

bool SampleFile::close() {
    // A second close changes nothing and reports the same result.
    if (handle_ < 0) return !failed_;
    if (owned_ && ::close(handle_) != 0) fail(errno);
    handle_ = -1;
    owned_ = false;
    return !failed_;
}

}  // namespace stream_output
