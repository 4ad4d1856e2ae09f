#include "stream_command/sample_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace stream_output {

// Windows cannot wait for room in a pipe with a time-out: writes block as they always did
// and abandon() has no effect there.

namespace {

// The system's codes for a pipe whose reader has gone (winerror.h).
constexpr unsigned long kBrokenPipe = 109;  // ERROR_BROKEN_PIPE
constexpr unsigned long kNoData = 232;      // ERROR_NO_DATA: the pipe is being closed

bool readerWentAway() { return errno == EPIPE || _doserrno == kBrokenPipe || _doserrno == kNoData; }

}  // namespace

SampleFile::~SampleFile() { close(); }

bool SampleFile::open(const std::string& path, std::string& error) {
    if (path == "-") {
        handle_ = _fileno(stdout);
        _setmode(handle_, _O_BINARY);
        return true;
    }
    handle_ = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (handle_ < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    owned_ = true;
    return true;
}

bool SampleFile::waitWritable() { return true; }

size_t SampleFile::write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size && !failed_ && !readerGone_) {
        const unsigned piece = static_cast<unsigned>(std::min<size_t>(size - done, 1u << 30));
        _doserrno = 0;
        const int n = _write(handle_, bytes + done, piece);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && readerWentAway()) {
            readerGone_ = true;
        } else {
            fail(n == 0 ? ENOSPC : errno);
        }
    }
    return done;
}

void SampleFile::fail(int error) {
    failed_ = true;
    if (reason_.empty()) reason_ = std::strerror(error);
}

bool SampleFile::close() {
    if (handle_ < 0) return !failed_;
    if (owned_ && _close(handle_) != 0) fail(errno);
    handle_ = -1;
    owned_ = false;
    return !failed_;
}

}  // namespace stream_output
