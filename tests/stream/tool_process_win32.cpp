/*
 * Starts the tool directly with CreateProcessW, from its place beside this test program, then
 * waits for it and returns its exit code. Its standard error goes to a newly created errPath, and
 * its standard output shares this process's own. widen turns narrow strings into wide ones through
 * the ANSI code page. inheritable makes an inheritable copy of a handle so the child can receive
 * it.
 */
#include "tool_process.h"

#include <windows.h>

#include <filesystem>
#include <vector>

namespace tool_process {

namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    // The first call only measures the wide length; the second fills a buffer of exactly that
    // size.
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// The tool's place relative to this test program, so the build tree may be moved or reached
// through another drive (as under wine).
std::filesystem::path toolPath() {
    std::vector<wchar_t> self(32768);
    // n is how many characters GetModuleFileNameW wrote, so the path string is cut there rather
    // than at the buffer's end.
    const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    return std::filesystem::path(std::wstring(self.data(), n)).parent_path() / QUORVAN_NET_TOOL_RELATIVE;
}

HANDLE inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    // A null or invalid handle, as when there is no console output, gives nullptr, which runTool
    // then neither passes usefully nor closes.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

}  // namespace

// CreateProcess directly: no shell between, so no quoting rules of cmd.exe to meet.
int runTool(const std::string& args, const std::string& errPath) {
    // bInheritHandle is TRUE so the file handle passes to the child, which CreateProcessW is told
    // to let inherit handles.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE err = CreateFileW(widen(errPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (err == INVALID_HANDLE_VALUE) return -1;
    const HANDLE out = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = err;
    startup.hStdOutput = out;
    // The tool path is quoted so blanks in it stay one argument; args are appended as they are.
    std::wstring commandLine = L"\"" + toolPath().wstring() + L"\" " + widen(args);
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &startup, &child);
    // The child has its own copies of the inherited handles once it is created, so the parent
    // closes its copies whether or not the start succeeded.
    CloseHandle(err);
    if (out) CloseHandle(out);
    if (!started) return -1;
    // The wait has no limit, so runTool returns only once the tool has ended.
    WaitForSingleObject(child.hProcess, INFINITE);
    DWORD status = 0;
    const BOOL known = GetExitCodeProcess(child.hProcess, &status);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    return known ? static_cast<int>(status) : -1;
}

int processId() { return static_cast<int>(GetCurrentProcessId()); }

}  // namespace tool_process
