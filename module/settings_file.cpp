#include "module/settings_file.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <utils/flog.h>

namespace quorvan_module {

#ifdef _WIN32

// The file lives in the user's own profile, whose permissions already keep others out.
void protectSettingsFile(const std::string&, const std::string&) {}

#else

void protectSettingsFile(const std::string& path, const std::string& initialText) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        size_t written = 0;
        while (written < initialText.size()) {
            const ssize_t n = ::write(fd, initialText.data() + written, initialText.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        ::close(fd);
        return;
    }
    if (errno == EEXIST && ::chmod(path.c_str(), 0600) == 0) return;
    flog::warn("Quorvan Net: cannot make the settings file private ({0})", path);
}

#endif

}  // namespace quorvan_module
