/*
 * Adapts the shared test_common child-process support to the network tests. optionsFor maps an
 * argv and a ChildEnvironment onto ChildOptions, always with a process group of the child's own.
 * Both the long-lived ChildProcess and the one-shot runProcess build their options through it.
 * ChildProcess also sends standard output to outputFile and errors to outputFile + ".err".
 */
#include "support/child_process.h"

#include <chrono>

namespace net_test {

namespace {

// Grace a child gets after a stop begins before it is killed.
const std::chrono::milliseconds kStopGrace(3000);

test_common::ChildOptions optionsFor(const std::vector<std::string>& argv, const ChildEnvironment& environment) {
    test_common::ChildOptions options;
    options.argv = argv;
    options.setEnv = environment.set;
    options.unsetEnv = environment.unset;
    // Its own group lets a stop reach the child's own children as well.
    options.ownGroup = true;
    return options;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& outputFile,
                           const ChildEnvironment& environment) {
    test_common::ChildOptions options = optionsFor(argv, environment);
    options.output = test_common::Stream::kFile;
    options.outputFile = outputFile;
    options.error = test_common::Stream::kFile;
    options.errorFile = outputFile + ".err";
    child_ = std::make_unique<test_common::ChildProcess>(options);
}

// Stopping in the destructor means a test that returns early or throws still ends its server.
ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() { return child_->running(); }

void ChildProcess::stop() { child_->stop(kStopGrace); }

ProcessResult runProcess(const std::vector<std::string>& argv, const ChildEnvironment& environment, int timeoutMs) {
    return test_common::runToEnd(optionsFor(argv, environment), std::chrono::milliseconds(timeoutMs), kStopGrace);
}

}  // namespace net_test
