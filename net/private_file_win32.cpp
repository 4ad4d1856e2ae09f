/*
 * Reads and replaces secret files on Windows through handles from CreateFileW, with UTF-8 paths
 * converted by wide. A read checks the open handle's attributes and file type, then reads in
 * 4096-byte slices under the size limit; the OpenToOthers choice is ignored here. A write checks
 * the target's attributes and creates a new temporary file beside it. It writes the text in one
 * WriteFile call, flushes it, closes it and moves it over the target, and any failure before the
 * move ends deletes the temporary.
 */
#ifdef _WIN32

// Windows has no owner and mode bits to check here: a file under the user's profile is kept
// from other users by the profile's access control lists, which we leave as they are. What
// Windows does offer is used: links (reparse points) are neither followed nor replaced,
// only regular files are read, and a save goes through a new file flushed to disk and moved
// over the old one in one step.

#include "net/socket_platform.h"  // winsock2.h must come before windows.h

#include <windows.h>

#include <string>

#include "net/private_file_parts.h"
#include "net/random_source.h"

namespace quorvan_net {

namespace {

// The first call measures the text including its terminator, because a length of -1 means
// nul-terminated; the second call fills the buffer, and the terminator is then cut off. A failed
// conversion gives an empty string.
std::wstring wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], size);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

FileError systemError(FileAction action, const std::string& path, DWORD error) {
    // Both a missing file and a missing folder count as kMissing on a read.
    if (action == FileAction::kRead && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND))
        return fileError(action, path, FileProblem::kMissing);
    // Any other code is shown as its number.
    return fileError(action, path, FileProblem::kSystem, "Windows error " + std::to_string(error));
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    HANDLE get() const { return handle_; }
    // The temporary is opened without sharing, so its handle is closed before the move; the reset
    // also keeps the destructor from closing it twice.
    void close() {
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

void checkAttributes(FileAction action, const std::string& path, DWORD attributes) {
    // Reparse points, symbolic links and junctions among them, count as links; this check comes
    // first because a link to a folder also carries the folder bit.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) throw fileError(action, path, FileProblem::kLink);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) throw fileError(action, path, FileProblem::kNotRegular);
}

// CREATE_NEW refuses a name that exists, and we try another.
HANDLE createTemporary(const std::string& path, std::wstring& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = wide(path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(threadRandom()));
        // Share mode 0 keeps every other open out while the temporary is being written.
        const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Any other failure returns at once, and GetLastError still holds its code for the caller.
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

std::string readPrivateFile(const std::string& path, std::size_t maxBytes, OpenToOthers) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target, so checkAttributes
    // can refuse it; FILE_SHARE_READ admits only other readers during the read.
    Handle file(CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) throw systemError(FileAction::kRead, path, GetLastError());
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) throw systemError(FileAction::kRead, path, GetLastError());
    checkAttributes(FileAction::kRead, path, info.dwFileAttributes);
    // Only disk files pass, so a pipe or a console device is refused as not regular.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) throw fileError(FileAction::kRead, path, FileProblem::kNotRegular);
    // The size joins its two 32-bit halves: high 1 and low 0 give 4294967296.
    const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > maxBytes) throw fileError(FileAction::kRead, path, FileProblem::kTooLarge);
    std::string text;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr))
            throw systemError(FileAction::kRead, path, GetLastError());
        if (n == 0) break;
        // Checked again for each slice, because the file can grow after its size was taken.
        if (text.size() + n > maxBytes) throw fileError(FileAction::kRead, path, FileProblem::kTooLarge);
        text.append(buffer, n);
    }
    return text;
}

void checkPrivateTarget(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wide(path).c_str());
    // A target whose attributes cannot be read, a missing one included, lets the write go ahead.
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    checkAttributes(FileAction::kWrite, path, attributes);
}

void writePrivateFile(const std::string& path, const std::string& text) {
    checkPrivateTarget(path);
    std::wstring temporary;
    Handle file(createTemporary(path, temporary));
    if (file.get() == INVALID_HANDLE_VALUE) throw systemError(FileAction::kWrite, path, GetLastError());
    try {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so text of 4 GiB or more is refused before the call.
        const bool fits = text.size() <= 0xffffffffu;
        if (!fits || !WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
            written != text.size() || !FlushFileBuffers(file.get()))
            throw systemError(FileAction::kWrite, path, GetLastError());
        file.close();
        // MOVEFILE_REPLACE_EXISTING replaces the old file in one move, and MOVEFILE_WRITE_THROUGH
        // returns only once the move has reached the disk.
        if (!MoveFileExW(temporary.c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            throw systemError(FileAction::kWrite, path, GetLastError());
    } catch (...) {
        // Any failure removes the temporary, so the target keeps its old text.
        DeleteFileW(temporary.c_str());
        throw;
    }
}

}  // namespace quorvan_net

#endif
