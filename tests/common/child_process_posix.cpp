/*
 * Starts a test's child with fork and execve, and gives ChildProcess's members their POSIX
 * meaning. The constructor opens both ends of each standard stream and builds the argv and
 * environment arrays before forking, so the child only has to place descriptors and exec. The
 * parent keeps the test ends; each pipe's read end moves into a reader thread, which feeds output_
 * or error_. Native holds the pid and the input descriptor and reaps with waitpid, and exit_ keeps
 * the result so reaping happens once. wait polls, stop sends SIGTERM and then kills, kill sends
 * SIGKILL and blocks; the destructor closes input and kills.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>

#include "common/child_environment.h"
#include "common/child_process.h"

extern char** environ;

namespace test_common {

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
public:
    // -1 means no descriptor; reset and the destructor close only non-negative ones.
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Turns a failed call's negative result into a runtime_error carrying the errno text.
Fd checked(int fd, const std::string& what) {
    if (fd < 0) throw std::runtime_error(what + ": " + std::strerror(errno));
    return Fd(fd);
}

// The child's end of one standard stream and, for a pipe, the test's end.
struct StreamEnds {
    Fd child;
    Fd test;
};

// `childWrites` picks the ends: for an output pipe the child gets fds[1] and the test reads
// fds[0]. kInherit and kOutput leave both ends at -1, so the child keeps its inherited descriptor,
// or for kOutput gets it copied later.
StreamEnds openStream(Stream stream, const std::string& file, bool childWrites) {
    StreamEnds ends;
    if (stream == Stream::kNull) {
        ends.child = checked(::open("/dev/null", (childWrites ? O_WRONLY : O_RDONLY) | O_CLOEXEC), "/dev/null");
    } else if (stream == Stream::kFile) {
        ends.child = checked(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), "cannot open " + file);
    } else if (stream == Stream::kPipe) {
        int fds[2];
        // Close-on-exec keeps the test's ends out of any child; dup2 onto 0–2 gives the child's
        // copies without that flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
        ends.child = Fd(childWrites ? fds[1] : fds[0]);
        ends.test = Fd(childWrites ? fds[0] : fds[1]);
    }
    return ends;
}

// The pointers refer into `texts`, which must outlive the result and stay unchanged; they are
// built before fork.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(&text[0]);
    result.push_back(nullptr);
    return result;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.push_back(*entry);
    return entries;
}

// A descriptor that already sits where it belongs only loses its close-on-exec flag.
void place(int fd, int target) {
    if (fd < 0) return;
    // dup2(fd, fd) would keep FD_CLOEXEC set, and the stream would then close at exec.
    if (fd == target) ::fcntl(fd, F_SETFD, 0);
    else ::dup2(fd, target);
}

// Owns the strings that the argv and envp pointer arrays point into.
struct Exec {
    std::vector<std::string> argv;
    std::vector<std::string> environment;
};

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void becomeChild(char** argv, char** envp, int in, int out, int err, bool errorToOutput, bool ownGroup,
                              pid_t parent) {
    // A group of its own lets signalAll reach the child's descendants through -pid.
    if (ownGroup) ::setpgid(0, 0);
    // A test that dies must not leave its programs behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // When the parent died before prctl took effect the death signal never comes, so the child
    // quits at once.
    if (::getppid() != parent) ::_exit(127);
    place(in, 0);
    place(out, 1);
    // Standard error goes to wherever descriptor 1 now leads.
    if (errorToOutput) ::dup2(1, 2);
    else place(err, 2);
    // Sockets and pipes the test holds (an occupying user, another child's input) must not
    // live on in this one.
    for (int fd = 3; fd < 4096; ++fd) ::close(fd);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

// For a signal `code` stays -1; for an exit `signal` stays 0.
ExitStatus statusOf(int status) {
    ExitStatus result;
    if (WIFEXITED(status)) result.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace

struct ChildProcess::Native {
    pid_t pid = -1;
    bool ownGroup = false;
    Fd input;
    Fd output;
    Fd error;

    // Records its end when it has ended (waiting for it when `block`).
    bool reap(std::optional<ExitStatus>& exit, bool block) {
        // Once an exit is recorded, waitpid is not called again, since that pid may then belong to
        // another process.
        if (exit) return true;
        int status = 0;
        pid_t done;
        // Retries when interrupted; with WNOHANG a running child returns 0 and `exit` stays empty.
        do done = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        while (done < 0 && errno == EINTR);
        if (done == pid) exit = statusOf(status);
        else if (done < 0) exit = ExitStatus{};
        return exit.has_value();
    }

    void signalAll(int number, bool reaped) {
        // The group is signalled even after reaping, since its members can outlive the child; the
        // pid itself only while unreaped, since a reaped pid may be reused.
        if (ownGroup) ::kill(-pid, number);
        if (!reaped) ::kill(pid, number);
    }
};

ChildProcess::ChildProcess(const ChildOptions& options) : native_(std::make_unique<Native>()) {
    if (options.argv.empty()) throw std::runtime_error("no program to start");
    StreamEnds in = openStream(options.input, "", false);
    StreamEnds out = openStream(options.output, options.outputFile, true);
    StreamEnds err = openStream(options.error, options.errorFile, true);
    // false: POSIX environment names are compared case-sensitively.
    Exec exec{options.argv, childEnvironment(currentEnvironment(), options, false)};
    std::vector<char*> argv = pointers(exec.argv);
    std::vector<char*> envp = pointers(exec.environment);
    // Taken before fork so the child can tell whether its parent has changed.
    const pid_t parent = ::getpid();
    native_->pid = ::fork();
    if (native_->pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    // becomeChild never returns, so only the parent runs past here.
    if (native_->pid == 0)
        becomeChild(argv.data(), envp.data(), in.child.get(), out.child.get(), err.child.get(),
                    options.error == Stream::kOutput, options.ownGroup, parent);
    native_->ownGroup = options.ownGroup;
    native_->input = std::move(in.test);
    native_->output = std::move(out.test);
    native_->error = std::move(err.test);
    // When the constructor ends, `in`, `out` and `err` close the parent's copies of the child
    // ends, so a reader sees end of file once the child and anything holding its descriptors are
    // done.
    startReaders();
}

// Native is complete only here.
ChildProcess::~ChildProcess() {
    // Input is closed first; kill then reaps the child and joins the readers.
    closeInput();
    kill();
}

void ChildProcess::startReaders() {
    // Each read end moves into a shared Fd owned by its reader's function, which closes it when
    // that function is destroyed.
    for (auto [fd, into] : {std::make_pair(&native_->output, &output_), std::make_pair(&native_->error, &error_)}) {
        if (fd->get() < 0) {
            startReader(*into, nullptr);
            continue;
        }
        startReader(*into, [pipe = std::make_shared<Fd>(std::move(*fd))](char* buffer, size_t size) {
            ssize_t n;
            do n = ::read(pipe->get(), buffer, size);
            while (n < 0 && errno == EINTR);
            // An error and end of file both return 0, which ends the reader.
            return n > 0 ? static_cast<size_t>(n) : 0;
        });
    }
}

int ChildProcess::pid() const { return static_cast<int>(native_->pid); }

void ChildProcess::writeInput(const std::string& text) {
    size_t done = 0;
    // Writes until all of it is written; a failed write or closed input returns early without
    // reporting.
    while (native_->input.get() >= 0 && done < text.size()) {
        const ssize_t n = ::write(native_->input.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void ChildProcess::closeInput() { native_->input.reset(); }

bool ChildProcess::running() { return !native_->reap(exit_, false); }

std::optional<ExitStatus> ChildProcess::wait(Deadline deadline) {
    // Polls every 5 ms without blocking, so the deadline is checked between polls.
    while (!native_->reap(exit_, false)) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Its pipes end with it: what it wrote is complete once the readers finish.
    finishReaders();
    return exit_;
}

ExitStatus ChildProcess::stop(std::chrono::milliseconds grace) {
    native_->signalAll(SIGTERM, exit_.has_value());
    // When it is still running after `grace`, kill takes over and its status is returned.
    if (!wait(deadlineIn(grace))) return kill();
    // Whatever it left running in its group goes too.
    if (native_->ownGroup) ::kill(-native_->pid, SIGKILL);
    return *exit_;
}

ExitStatus ChildProcess::kill() {
    native_->signalAll(SIGKILL, exit_.has_value());
    // Blocks until the child is reaped; it returns at once when it already was, and a waitpid
    // failure records the default status, so exit_ is always set here.
    native_->reap(exit_, true);
    finishReaders();
    return *exit_;
}

void ChildProcess::signal(int number) {
    // Does nothing once the child has been reaped, as its pid may then be reused.
    if (!exit_) ::kill(native_->pid, number);
}

std::string programPath() {
    std::vector<char> path(4096);
    // readlink does not add a terminator, so only n bytes are used; a failure gives an empty
    // string.
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    return n > 0 ? std::string(path.data(), static_cast<size_t>(n)) : std::string();
}

}  // namespace test_common
