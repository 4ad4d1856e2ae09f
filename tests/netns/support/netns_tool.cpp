/*
 * Runs the streaming tool inside the client namespace with its standard output discarded and its
 * standard input piped, and reads its standard error, where status lines are JSON objects with a
 * numeric "state".
 */
#include "netns_tool.h"

namespace netns_test {

namespace {

test_common::ChildOptions toolOptions(const NetnsBridge& bridge, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {NETNS_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    test_common::ChildOptions options;
    options.argv = bridge.inside(bridge.clientNamespace(), argv);
    options.input = test_common::Stream::kPipe;
    options.output = test_common::Stream::kNull;
    return options;
}

}  // namespace

NetnsTool::NetnsTool(const NetnsBridge& bridge, const std::vector<std::string>& args)
    : child_(toolOptions(bridge, args)) {}

Status NetnsTool::waitForStatus(const std::function<bool(const Status&)>& accept, size_t since,
                                test_common::Deadline deadline) {
    const auto takes = [&](const std::string& line) {
        // Lines that are not status objects are skipped rather than handed to accept.
        const Status status = statusOf(line);
        return status.kind == Status::kObject && accept(status);
    };
    // On timeout or end the wait yields "", which statusOf turns into a null value.
    return statusOf(child_.error().waitForLine(takes, since, deadline));
}

std::string NetnsTool::waitForText(const std::string& text, size_t since, test_common::Deadline deadline) {
    return child_.error().waitForLine(test_common::contains(text), since, deadline);
}

int NetnsTool::wait(test_common::Deadline deadline) {
    if (const auto status = child_.wait(deadline)) return status->signal == 0 ? status->code : -1;
    child_.kill();
    return -1;
}

Status statusOf(const std::string& line) {
    Status v;
    // A parse failure and an object without a numeric state both give the default, null value.
    if (!quorvan_net::parseJsonDocument(line, v) || quorvan_net::member(v, "state").kind != Status::kNumber) return {};
    return v;
}

double number(const Status& status, const char* key) { return quorvan_net::numberMember(status, key); }

// A missing or non-integer state reads as -1 and so never counts as streaming.
bool streaming(const Status& status) { return quorvan_net::intMember(status, "state", -1) == 3; }

}  // namespace netns_test
