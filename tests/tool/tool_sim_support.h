#pragma once

// What the tool's end-to-end tests share: a private directory, links to the simulator,
// JSON status lines and decoded float files.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "protocol/json_value.h"
#include "protocol/parsed_json.h"
#include "support/sim_fixture.h"
#include "support/sim_process.h"
#include "support/tool_process.h"

namespace tool_test {

// The simulator's fixture, started without TLS unless a test asks for it.
class ToolSimTest : public sim_test::SimFixture {
protected:
    void startSim(const std::vector<std::string>& args = {"--no-tls"}) { SimFixture::startSim(args); }

    std::string link(bool secure = false, const std::string& token = "") const {
        std::string text = (secure ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(sim->port());
        return token.empty() ? text : text + "/#token=" + token;
    }

    std::string file(const std::string& name) { return tempDir() + "/" + name; }
};

// The status object of a --status-json line; null for other lines.
inline quorvan_net::JsonValue statusOf(const std::string& line) {
    quorvan_net::JsonValue v;
    if (!quorvan_net::parseJsonDocument(line, v) ||
        quorvan_net::member(v, "state").kind != quorvan_net::JsonValue::kNumber)
        return {};
    return v;
}

inline bool isStreamingWithFrames(const std::string& line) {
    const quorvan_net::JsonValue v = statusOf(line);
    return quorvan_net::intMember(v, "state", -1) == 3 && quorvan_net::numberMember(v, "frames") > 0;
}

// The last line of a text.
inline std::string lastLine(const std::string& text) {
    std::istringstream in(text);
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return last;
}

inline std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

}  // namespace tool_test
