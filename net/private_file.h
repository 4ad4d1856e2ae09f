#pragma once

// Files that hold secrets (access tokens): read only when nobody else can have written or
// read them, and written so that a crash leaves the old text or the new one, never a part.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace quorvan_net {

// What is wrong with a file, for callers that act on it.
enum class FileProblem : int {
    kMissing = 0,   // no such file
    kLink,          // a symbolic link (never followed)
    kNotRegular,    // a directory, a device, a pipe
    kOtherOwner,    // another user owns it
    kOpenToOthers,  // group or others may read or write it
    kTooLarge,      // longer than the caller allows
    kSystem,        // reading, writing or renaming failed
};

// "cannot read PATH: it is a symbolic link, which is not followed".
class FileError : public std::runtime_error {
public:
    FileError(const std::string& message, FileProblem problem) : std::runtime_error(message), problem_(problem) {}
    FileProblem problem() const { return problem_; }

private:
    FileProblem problem_;
};

// What a file others may read or write gets: refused, or made private (owner-only) on the
// open file before it is read.
enum class OpenToOthers { kRefuse, kMakePrivate };

// The whole text of `path`, at most `maxBytes` long: a regular file owned by this user, with
// no group or other permission, opened without following a link. Throws FileError.
std::string readPrivateFile(const std::string& path, std::size_t maxBytes,
                            OpenToOthers openToOthers = OpenToOthers::kRefuse);

// Throws the FileError that writePrivateFile would throw for the target itself (a link, not
// a regular file, another user's); a missing file is fine.
void checkPrivateTarget(const std::string& path);

// Replaces `path` by `text` through an owner-only temporary file in the same folder, written,
// flushed to disk and renamed over it. Throws FileError; the target then keeps its old text.
void writePrivateFile(const std::string& path, const std::string& text);

}  // namespace quorvan_net
