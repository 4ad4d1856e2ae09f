/*
 * Runs the simulator as a child process with piped input, and waits for its "ready" line to learn
 * the ports and fingerprint. Tests send command lines on its input and read the answer lines, or
 * look for event lines, in the captured output. mark() lets a search start only after lines
 * already seen. stop sends "quit" and waits up to 10 s, killing the child if it hasn't exited. The
 * destructor calls stop, and stopped_ turns later stop and command calls into no-ops.
 */
#include "sim_process.h"

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace sim_test {

namespace {

using std::chrono::milliseconds;
using test_common::deadlineIn;

const milliseconds kReadyLimit(15000);
const milliseconds kQuitLimit(10000);

// Answers are the only lines starting with "ok" or "error"; events never do.
bool isAnswer(const std::string& line) { return line.rfind("ok", 0) == 0 || line.rfind("error", 0) == 0; }

SimCommand commandWith(const std::vector<std::string>& args) {
    // The compiled-in simulator path comes first and the caller's arguments follow; readiness is
    // allowed 15 s.
    SimCommand command{{QUORVAN_SIM_PATH}, kReadyLimit};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    return command;
}

}  // namespace

std::string lineField(const std::string& line, const std::string& key) {
    const std::string needle = key + "=";
    size_t pos = 0;
    while ((pos = line.find(needle, pos)) != std::string::npos) {
        // A key only counts at the line's start or after a space or '['. In "ready alt_port=5678
        // port=1234", looking up "port" skips the match inside "alt_port" and returns "1234".
        if (pos == 0 || line[pos - 1] == ' ' || line[pos - 1] == '[') {
            const size_t start = pos + needle.size();
            // The value ends at a space, at ']' or at the end of the line.
            const size_t end = line.find_first_of(" ]", start);
            return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        }
        pos += needle.size();
    }
    return {};
}

SimProcess::SimProcess(const std::vector<std::string>& args) : SimProcess(commandWith(args)) {}

SimProcess::SimProcess(const SimCommand& command) {
    test_common::ChildOptions options;
    options.argv = command.argv;
    options.input = test_common::Stream::kPipe;
    options.error = test_common::Stream::kInherit;
    child_ = std::make_unique<test_common::ChildProcess>(options);

    const std::string ready =
        child_->output().waitForLine(test_common::startsWith("ready "), 0, deadlineIn(command.readyLimit));
    if (ready.empty()) {
        // The destructor doesn't run when a constructor throws, so the child is stopped here
        // first.
        stop();
        throw std::runtime_error("quorvan-sim did not become ready");
    }
    // std::stoi throws if a field is missing, since the lookup then returns an empty string.
    port_ = std::stoi(lineField(ready, "port"));
    altPort_ = std::stoi(lineField(ready, "alt_port"));
    fingerprint_ = lineField(ready, "fingerprint");
}

SimProcess::~SimProcess() { stop(); }

size_t SimProcess::mark() { return child_->output().lineCount(); }

std::vector<std::string> SimProcess::lines() { return child_->output().lines(); }

std::string SimProcess::waitForLine(const std::string& prefix, size_t since, int timeoutMs) {
    return waitForLine(prefix, since, deadlineIn(milliseconds(timeoutMs)));
}

std::string SimProcess::waitForLine(const std::string& prefix, size_t since, test_common::Deadline deadline) {
    return child_->output().waitForLine(test_common::startsWith(prefix), since, deadline);
}

bool SimProcess::fellBehind() {
    // This checks every output line since launch, not just those after a mark.
    for (const std::string& line : lines())
        if (line.rfind("lag ", 0) == 0) return true;
    return false;
}

void SimProcess::killHard() {
    // Setting the flag means later stop and command calls skip the killed process.
    stopped_ = true;
    child_->kill();
}

std::string SimProcess::command(const std::string& line, int timeoutMs) {
    if (stopped_) return {};
    // The mark is taken before writing, so only an answer newer than this command can match.
    const size_t since = mark();
    child_->writeInput(line + "\n");
    return child_->output().waitForLine(isAnswer, since, deadlineIn(milliseconds(timeoutMs)));
}

bool SimProcess::stop() {
    if (stopped_) return true;
    stopped_ = true;
#ifndef _WIN32
    // A frozen simulator would never read "quit".
    child_->signal(SIGCONT);
#endif
    child_->writeInput("quit\n");
    child_->closeInput();
    // No status means the child didn't exit within the limit, so it is killed and the stop counts
    // as unclean.
    const auto status = child_->wait(deadlineIn(kQuitLimit));
    if (!status) {
        child_->kill();
        return false;
    }
    // Only a normal exit with code 0 and no signal counts as clean.
    return status->signal == 0 && status->code == 0;
}

}  // namespace sim_test
