/*
 * Starts and controls a child process on Windows for the test helpers, through CreateProcessW with
 * no shell between. The constructor builds a quoted UTF-16 command line and an environment block,
 * then wires each standard stream to the parent's own handle, NUL, a file or a pipe. The test's
 * pipe ends are kept in Native, and startReaders moves the output and error read ends into reader
 * callbacks that return 0 at the end of the stream. running, wait and kill cache the exit status
 * in exit_, and wait and kill then call finishReaders so the captured text is complete. stop has
 * no grace period and terminates at once, and the destructor closes input and kills.
 */
#include <windows.h>

#include <memory>
#include <stdexcept>
#include <utility>

#include "common/child_environment.h"
#include "common/child_process.h"

namespace test_common {

namespace {

// Two calls: the first, with no buffer, gives the length n in wide characters, and the second
// fills a string of exactly that size. Empty input is returned at once rather than passed on with
// a length of 0.
std::wstring widened(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], n);
    return wide;
}

// Same two-call pattern as widened, in the other direction, to UTF-8.
std::string narrowed(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string narrow(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &narrow[0], n, nullptr, nullptr);
    return narrow;
}

// One argument as the C runtime's parser reads it back: quoted when it holds blanks or
// quotes, backslashes doubled only where a quote follows them.
std::wstring quoted(const std::wstring& argument) {
    // An argument stays bare only when it is non-empty and holds no blank or quote. An empty one
    // must become "" so that it still counts as an argument. For example, a"b becomes "a\"b".
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    for (auto it = argument.begin();; ++it) {
        size_t backslashes = 0;
        for (; it != argument.end() && *it == L'\\'; ++it) ++backslashes;
        if (it == argument.end()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        out.append(*it == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out.push_back(*it);
    }
    return out + L"\"";
}

std::wstring commandLine(const std::vector<std::string>& argv) {
    std::wstring line;
    // argv[0] is quoted and included too, since the child's runtime reads the program name as the
    // first word; the words are joined by single spaces.
    for (const std::string& argument : argv) line += (line.empty() ? L"" : L" ") + quoted(widened(argument));
    return line;
}

// The environment block CreateProcessW takes: "NAME=value" entries, each ended by a zero, and one more zero.
std::wstring environmentBlock(const ChildOptions& options) {
    std::vector<std::string> current;
    // The block from GetEnvironmentStringsW is walked entry by entry, skipping wcslen + 1 each
    // time, until the empty entry that ends it. It must be freed with FreeEnvironmentStringsW once
    // it has been copied out.
    if (wchar_t* strings = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1)
            current.push_back(narrowed(entry));
        FreeEnvironmentStringsW(strings);
    }
    std::wstring block;
    // childEnvironment applies the options' additions and removals to the copied entries. Each
    // result gets its own zero, and the final extra zero ends the block.
    for (const std::string& entry : childEnvironment(current, options, true)) block += widened(entry) + L'\0';
    return block + L'\0';
}

// A handle closed when it goes out of scope.
class Handle {
public:
    // INVALID_HANDLE_VALUE is stored as nullptr so that get() == nullptr is the single "no handle"
    // test. That matters for CreateFileW, which returns INVALID_HANDLE_VALUE on failure.
    explicit Handle(HANDLE handle = nullptr) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : handle_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        // Without the self-check, moving into itself would close the handle and then take back
        // nullptr.
        if (this != &other) {
            reset();
            handle_ = other.release();
        }
        return *this;
    }
    HANDLE get() const { return handle_; }
    // Gives up ownership without closing, so the moves hand the handle on intact.
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }
    void reset() {
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = nullptr;
    }

private:
    HANDLE handle_;
};

[[noreturn]] void fail(const std::string& what) {
    // Appends the Windows last-error code of the failed call to the message.
    throw std::runtime_error(what + " (error " + std::to_string(GetLastError()) + ")");
}

Handle inheritableCopy(HANDLE handle) {
    HANDLE copy = nullptr;
    // The copy is made inheritable so the child receives it even when the parent's own standard
    // handle is not. A missing or invalid handle gives an empty Handle, and the child then has no
    // handle for that stream.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return Handle();
    return Handle(copy);
}

// The child's end of one standard stream and, for a pipe, the test's end.
struct StreamEnds {
    Handle child;
    Handle test;
};

StreamEnds openStream(Stream stream, const std::string& file, bool childWrites, DWORD standardHandle) {
    // bInheritHandle is TRUE so that files and pipes created here pass to the child through
    // CreateProcessW's inherit flag.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const DWORD access = childWrites ? GENERIC_WRITE : GENERIC_READ;
    StreamEnds ends;
    if (stream == Stream::kInherit) {
        ends.child = inheritableCopy(GetStdHandle(standardHandle));
    } else if (stream == Stream::kNull || stream == Stream::kFile) {
        const std::wstring path = stream == Stream::kNull ? L"NUL" : widened(file);
        // NUL must already exist, so it is opened with OPEN_EXISTING, while an output file is
        // created or truncated. The sharing flags let the test read the file while the child still
        // holds it.
        ends.child = Handle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                        stream == Stream::kNull ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                        nullptr));
        if (ends.child.get() == nullptr) fail("cannot open " + (stream == Stream::kNull ? std::string("NUL") : file));
    } else if (stream == Stream::kPipe) {
        HANDLE read = nullptr, write = nullptr;
        // CreatePipe makes both ends inheritable, so the test's end has that flag cleared below.
        // Otherwise the child would inherit, for example, the write end of its own stdin, and
        // closing the input would never give it end-of-file.
        if (!CreatePipe(&read, &write, &inherit, 0)) fail("CreatePipe");
        ends.child = Handle(childWrites ? write : read);
        ends.test = Handle(childWrites ? read : write);
        SetHandleInformation(ends.test.get(), HANDLE_FLAG_INHERIT, 0);
    }
    return ends;
}

ExitStatus exitOf(HANDLE process) {
    DWORD code = 0;
    ExitStatus status;
    // Only the code is filled in, and only when GetExitCodeProcess succeeds; every other field
    // keeps ExitStatus's defaults.
    if (GetExitCodeProcess(process, &code)) status.code = static_cast<int>(code);
    return status;
}

}  // namespace

// Owns the process handle and the test's ends of the pipes. An end is null for a stream that is
// not a pipe, and startReaders moves output and error out.
struct ChildProcess::Native {
    Handle process;
    DWORD pid = 0;
    Handle input;
    Handle output;
    Handle error;
};

// CreateProcessW directly: no shell between, so no quoting rules of cmd.exe to meet.
ChildProcess::ChildProcess(const ChildOptions& options) : native_(std::make_unique<Native>()) {
    // The streams open in order: in, out, err. If a later step throws, the Handles already opened
    // close as they go out of scope.
    if (options.argv.empty()) throw std::runtime_error("no program to start");
    StreamEnds in = openStream(options.input, "", false, STD_INPUT_HANDLE);
    StreamEnds out = openStream(options.output, options.outputFile, true, STD_OUTPUT_HANDLE);
    StreamEnds err = openStream(options.error, options.errorFile, true, STD_ERROR_HANDLE);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.child.get();
    startup.hStdOutput = out.child.get();
    // For kOutput, openStream opens nothing for the error stream, so stderr shares the child's
    // output handle.
    startup.hStdError = options.error == Stream::kOutput ? out.child.get() : err.child.get();
    std::wstring line = commandLine(options.argv);
    std::wstring environment = environmentBlock(options);
    PROCESS_INFORMATION child{};
    // Naming the program explicitly means no search path is consulted. The inherit flag TRUE
    // passes every inheritable handle, and CREATE_UNICODE_ENVIRONMENT matches the wide block. The
    // line is passed as writable memory because CreateProcessW may change it.
    if (!CreateProcessW(widened(options.argv[0]).c_str(), &line[0], nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                        &environment[0], nullptr, &startup, &child))
        fail("cannot start " + narrowed(line));
    // The thread handle is never used, so it is closed at once.
    CloseHandle(child.hThread);
    // The child ends in in, out and err close when the constructor returns. After that only the
    // child holds the pipes' write ends, so the reads end when it exits.
    native_->process = Handle(child.hProcess);
    native_->pid = child.dwProcessId;
    native_->input = std::move(in.test);
    native_->output = std::move(out.test);
    native_->error = std::move(err.test);
    startReaders();
}

// Native is complete only here.
ChildProcess::~ChildProcess() {
    // Input is closed before kill, which terminates the child if it still runs and then waits for
    // the readers.
    closeInput();
    kill();
}

void ChildProcess::startReaders() {
    for (auto [handle, into] :
         {std::make_pair(&native_->output, &output_), std::make_pair(&native_->error, &error_)}) {
        if (handle->get() == nullptr) {
            startReader(*into, nullptr);
            continue;
        }
        startReader(*into, [pipe = std::make_shared<Handle>(std::move(*handle))](char* buffer, size_t size) {
            DWORD n = 0;
            return ReadFile(pipe->get(), buffer, static_cast<DWORD>(size), &n, nullptr) ? static_cast<size_t>(n) : 0;
        });
    }
}

int ChildProcess::pid() const { return static_cast<int>(native_->pid); }

void ChildProcess::writeInput(const std::string& text) {
    size_t done = 0;
    // Partial writes are retried from where they stopped. The loop stops silently when there is no
    // input pipe, it was closed, or a write fails or writes nothing.
    while (native_->input.get() != nullptr && done < text.size()) {
        DWORD n = 0;
        if (!WriteFile(native_->input.get(), text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) ||
            n == 0)
            return;
        done += n;
    }
}

void ChildProcess::closeInput() { native_->input.reset(); }

bool ChildProcess::running() {
    // A zero timeout makes this a poll. Once the process has ended, its status is cached and the
    // handle is not asked again.
    if (!exit_ && WaitForSingleObject(native_->process.get(), 0) == WAIT_OBJECT_0) exit_ = exitOf(native_->process.get());
    return !exit_;
}

std::optional<ExitStatus> ChildProcess::wait(Deadline deadline) {
    if (!exit_) {
        // The time left is 0 once the deadline has passed, which makes this a poll. On a time-out
        // it returns nullopt without touching the readers.
        if (WaitForSingleObject(native_->process.get(), static_cast<DWORD>(millisecondsLeft(deadline))) != WAIT_OBJECT_0)
            return std::nullopt;
        exit_ = exitOf(native_->process.get());
    }
    // Its pipes end with it: what it wrote is complete once the readers finish.
    finishReaders();
    return exit_;
}

// Windows has no polite request to end; the grace is not needed.
ExitStatus ChildProcess::stop(std::chrono::milliseconds) { return kill(); }

ExitStatus ChildProcess::kill() {
    if (!exit_) {
        // Termination is asynchronous, hence the wait that follows. The status code is then 1, the
        // value passed here, and a second call returns the cached status.
        TerminateProcess(native_->process.get(), 1);
        WaitForSingleObject(native_->process.get(), INFINITE);
        exit_ = exitOf(native_->process.get());
    }
    finishReaders();
    return *exit_;
}

std::string programPath() {
    std::vector<wchar_t> path(32768);
    // n is the number of characters written, without the terminating zero.
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return narrowed(std::wstring(path.data(), n));
}

}  // namespace test_common
