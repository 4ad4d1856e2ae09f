#include "stream_command/sample_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace stream_output {

// Windows cannot wait for room in a pipe with a time-out: writes block as they always did
// and abandon() has no effect there.

SampleFile::~SampleFile() { close(); }

bool SampleFile::open(const std::string& path, std::string& error) {
    if (path == "-") {
        handle_ = _fileno(stdout);
        _setmode(handle_, _O_BINARY);
        return true;
    }
    handle_ = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (handle_ < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    owned_ = true;
    return true;
}

bool SampleFile::waitWritable() { return true; }

size_t SampleFile::write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size && !failed_) {
        const unsigned piece = static_cast<unsigned>(std::min<size_t>(size - done, 1u << 30));
        const int n = _write(handle_, bytes + done, piece);
        if (n <= 0) failed_ = true;
        if (n > 0) done += static_cast<size_t>(n);
    }
    return done;
}

bool SampleFile::close() {
    if (handle_ < 0) return !failed_;
    if (owned_ && _close(handle_) != 0) failed_ = true;
    handle_ = -1;
    owned_ = false;
    return !failed_;
}

}  // namespace stream_output
