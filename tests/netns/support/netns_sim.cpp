#include "netns_sim.h"

#include <algorithm>
#include <csignal>
#include <chrono>
#include <stdexcept>

#include "support/sim_process.h"

namespace netns_test {

namespace {

using std::chrono::milliseconds;
using test_common::deadlineIn;

const milliseconds kReadyLimit(20000);
const milliseconds kAnswerLimit(10000);
const milliseconds kQuitLimit(10000);

bool isAnswer(const std::string& line) { return line.rfind("ok", 0) == 0 || line.rfind("error", 0) == 0; }

}  // namespace

NetnsSim::NetnsSim(const NetnsBridge& bridge, const std::vector<std::string>& args, int port)
    : secure_(std::find(args.begin(), args.end(), "--no-tls") == args.end()) {
    std::vector<std::string> argv = {NETNS_SIM_PATH, "--listen", kServerAddress, "--port", std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    test_common::ChildOptions options;
    options.argv = bridge.inside(bridge.serverNamespace(), argv);
    options.input = test_common::Stream::kPipe;
    options.error = test_common::Stream::kInherit;
    child_ = std::make_unique<test_common::ChildProcess>(options);
    const std::string ready = child_->output().waitForLine(test_common::startsWith("ready "), 0, deadlineIn(kReadyLimit));
    if (ready.empty()) {
        stop();
        throw std::runtime_error("quorvan-sim did not become ready in the server namespace");
    }
    port_ = std::stoi(sim_test::lineField(ready, "port"));
    fingerprint_ = sim_test::lineField(ready, "fingerprint");
}

NetnsSim::~NetnsSim() { stop(); }

std::string NetnsSim::link() const {
    return std::string(secure_ ? "https://" : "http://") + kServerAddress + ":" + std::to_string(port_);
}

std::string NetnsSim::command(const std::string& line) {
    if (stopped_) return {};
    const size_t since = child_->output().lineCount();
    child_->writeInput(line + "\n");
    return child_->output().waitForLine(isAnswer, since, deadlineIn(kAnswerLimit));
}

std::string NetnsSim::waitForEvent(const std::string& prefix, test_common::Deadline deadline) {
    return child_->output().waitForLine(test_common::startsWith(prefix), 0, deadline);
}

bool NetnsSim::fellBehind() {
    for (const std::string& line : lines())
        if (line.rfind("lag ", 0) == 0) return true;
    return false;
}

void NetnsSim::killHard() {
    stopped_ = true;
    child_->kill();
}

bool NetnsSim::stop() {
    if (stopped_) return true;
    stopped_ = true;
    // A frozen simulator would never read "quit".
    child_->signal(SIGCONT);
    child_->writeInput("quit\n");
    child_->closeInput();
    if (child_->wait(deadlineIn(kQuitLimit))) return true;
    child_->kill();
    return false;
}

}  // namespace netns_test
