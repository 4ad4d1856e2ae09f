/*
 * Reads and replaces secret files on POSIX systems through raw descriptors. A read opens with
 * O_NOFOLLOW, checks the open file's type, owner and mode with fstat, then reads in 4096-byte
 * slices under the size limit. A write first checks the target with lstat. It then creates a fresh
 * owner-only temporary file beside the target, writes it, fsyncs it, closes it and renames it over
 * the target, and finally syncs the folder. A failure before the rename unlinks the temporary, and
 * errno values become FileError through systemError.
 */
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "net/private_file_parts.h"
#include "net/random_source.h"

namespace quorvan_net {

namespace {

// Closes on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // close() reports what a delayed write could not do.
    int close() {
        const int result = ::close(fd_);
        // Reset to -1 so the destructor does not close this number again, which by then may name
        // another open file.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// ENOENT counts as missing only for reads; when writing, it is reported as a system error with its
// strerror text.
FileError systemError(FileAction action, const std::string& path, int error) {
    if (error == ENOENT && action == FileAction::kRead) return fileError(action, path, FileProblem::kMissing);
    // O_NOFOLLOW on a link fails with ELOOP.
    if (error == ELOOP) return fileError(action, path, FileProblem::kLink);
    return fileError(action, path, FileProblem::kSystem, std::strerror(error));
}

// Any group or other bit: read, write or execute.
constexpr mode_t kOthersBits = S_IRWXG | S_IRWXO;

// Regular and this user's; lstat's view, so a link is reported as one.
void checkOwnRegular(FileAction action, const std::string& path, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) throw fileError(action, path, FileProblem::kLink);
    if (!S_ISREG(st.st_mode)) throw fileError(action, path, FileProblem::kNotRegular);
    // Compared with the effective user id, the owner of files this process creates.
    if (st.st_uid != ::geteuid()) throw fileError(action, path, FileProblem::kOtherOwner);
}

void writeAll(int fd, const std::string& text, const std::string& path) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes without an error would loop forever, so it is reported as EIO.
        if (n <= 0) throw systemError(FileAction::kWrite, path, n < 0 ? errno : EIO);
        written += static_cast<size_t>(n);
    }
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "name" lives in ".", "/x" lives in "/", and "a/b/c" lives in "a/b".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The rename itself reaches the disk only with its folder.
void syncFolder(const std::string& path) {
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced is ignored, because the rename has already
    // happened.
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// A name nobody can hold in advance for long: O_EXCL refuses one that exists, and we try another.
int createTemporary(const std::string& path, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(threadRandom());
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // Any other failure returns at once, and errno is kept for the caller's systemError.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

std::string readPrivateFile(const std::string& path, std::size_t maxBytes, OpenToOthers openToOthers) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which checkOwnRegular then refuses as not
    // regular.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw systemError(FileAction::kRead, path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throw systemError(FileAction::kRead, path, errno);
    // Because O_NOFOLLOW already failed on a link, fstat sees the type of the file actually
    // opened.
    checkOwnRegular(FileAction::kRead, path, st);
    // With kMakePrivate, mode 0644 becomes 0600 before any byte is read.
    if ((st.st_mode & kOthersBits) != 0) {
        if (openToOthers == OpenToOthers::kRefuse) throw fileError(FileAction::kRead, path, FileProblem::kOpenToOthers);
        // On the open file: a path could meanwhile name another.
        if (::fchmod(fd.get(), st.st_mode & 0700) != 0) throw systemError(FileAction::kRead, path, errno);
    }
    // Refuses early from the size fstat reported; the loop checks again as it reads.
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        throw fileError(FileAction::kRead, path, FileProblem::kTooLarge);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw systemError(FileAction::kRead, path, errno);
        if (n == 0) break;
        // The file may have grown since fstat.
        if (text.size() + static_cast<size_t>(n) > maxBytes)
            throw fileError(FileAction::kRead, path, FileProblem::kTooLarge);
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

void checkPrivateTarget(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw systemError(FileAction::kWrite, path, errno);
    }
    checkOwnRegular(FileAction::kWrite, path, st);
}

void writePrivateFile(const std::string& path, const std::string& text) {
    // A link, a non-regular target or another user's file is refused before anything is created.
    checkPrivateTarget(path);
    std::string temporary;
    Descriptor fd(createTemporary(path, temporary));
    if (fd.get() < 0) throw systemError(FileAction::kWrite, path, errno);
    // Any throw from here on, the rename included, removes the temporary before passing the error
    // on.
    try {
        writeAll(fd.get(), text, path);
        // fsync comes before the rename, so the target's name never points at data that is not yet
        // on disk.
        if (::fsync(fd.get()) != 0) throw systemError(FileAction::kWrite, path, errno);
        // close is checked because it can report a failed write; after it, the destructor has
        // nothing left to close.
        if (fd.close() != 0) throw systemError(FileAction::kWrite, path, errno);
        // rename() replaces a link planted meanwhile, never the file it points to.
        if (::rename(temporary.c_str(), path.c_str()) != 0) throw systemError(FileAction::kWrite, path, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // This runs outside the try because the temporary no longer exists once it is renamed; a
    // failed folder sync is not reported.
    syncFolder(path);
}

}  // namespace quorvan_net

#endif
