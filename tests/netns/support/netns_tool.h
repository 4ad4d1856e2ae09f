#pragma once

// `quorvan-net stream` inside the bridge's client namespace with JSON status lines, and the
// waits a test needs on them.

#include <functional>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "netns_bridge.h"
#include "protocol/json_value.h"

namespace netns_test {

using Status = quorvan_net::JsonValue;

class NetnsTool {
public:
    NetnsTool(const NetnsBridge& bridge, const std::vector<std::string>& args);

    void writeInput(const std::string& text) { child_.writeInput(text); }
    size_t errorLineCount() { return child_.error().lineCount(); }

    // The first status line from line `since` on that `accept` takes; a null value when the
    // deadline passed or the tool ended first.
    Status waitForStatus(const std::function<bool(const Status&)>& accept, size_t since, test_common::Deadline deadline);
    // The first standard error line from `since` on that holds `text`; "" when none came.
    std::string waitForText(const std::string& text, size_t since, test_common::Deadline deadline);
    // Its exit status; -1 when it did not end in time (it is then killed) or died of a signal.
    int wait(test_common::Deadline deadline);
    std::string errorText() { return child_.error().text(); }

private:
    test_common::ChildProcess child_;
};

// The status object of a line, or null for other lines.
Status statusOf(const std::string& line);
double number(const Status& status, const char* key);
bool streaming(const Status& status);

}  // namespace netns_test
