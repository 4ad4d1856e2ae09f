#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "help/help_page.h"
#include "probe_failure.h"
#include "protocol/client_types.h"
#include "protocol/rate_text.h"
#include "stream_command/stream_control.h"

namespace {

using ::testing::HasSubstr;

// The text of one option's entry in a page: its line and the lines under it.
std::string optionEntry(const help::Page& page, const std::string& option) {
    const std::string options = page.options;
    const size_t start = options.find("    " + option + "\n");
    if (start == std::string::npos) return "";
    const size_t end = options.find("\n    -", start + 1);
    return options.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string whole(double value) { return std::to_string(static_cast<long long>(value)); }

struct DefaultCase {
    const help::Page* page;
    std::string option;
    std::string stated;  // what follows "(default " in the entry
};

// The defaults the pages state, taken from where the commands take them.
std::vector<DefaultCase> defaultCases() {
    const quorvan_net::StreamRequest request;
    const help::Page* stream = &help::kStreamHelp;
    return {
        {stream, "--tuner 1|2", whole(request.tuner)},
        {stream, "--rate R", quorvan_net::rateText(request.rate)},
        {stream, "--freq HZ", whole(request.frequency / 1e6) + " MHz"},
        {stream, "--margin " + stream_control::marginChoices(), whole(request.margin) + ", lossy"},
        {stream, "--lna N", whole(request.gains.lnaState)},
        {stream, "--grdb N", whole(request.gains.gainReduction)},
        {stream, "--agc on|off", request.gains.agc ? "on" : "off"},
        {stream, "--stall-timeout S", whole(request.stallTimeoutSeconds)},
        {&help::kProbeHelp, "--timeout MS", whole(net_command::kProbeTimeoutMs)},
        {&help::kFetchHelp, "--timeout MS", whole(net_command::kDefaultTimeoutMs)},
        {&help::kWsHelp, "--timeout MS", whole(net_command::kDefaultTimeoutMs)},
    };
}

class StatedDefault : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(StatedDefault, IsTheOneTheCommandUses) {
    const DefaultCase& c = GetParam();
    const std::string entry = optionEntry(*c.page, c.option);
    ASSERT_FALSE(entry.empty()) << c.page->command << " has no entry " << c.option;
    // Entries wrap: the words of the default may stand on two lines.
    std::string flat;
    for (char ch : entry) flat += ch == '\n' ? ' ' : ch;
    std::string single;
    for (size_t i = 0; i < flat.size(); ++i)
        if (!(flat[i] == ' ' && !single.empty() && single.back() == ' ')) single += flat[i];
    EXPECT_THAT(single, HasSubstr("(default " + c.stated)) << c.page->command << " " << c.option;
}

INSTANTIATE_TEST_SUITE_P(Pages, StatedDefault, ::testing::ValuesIn(defaultCases()));

TEST(StreamSynopsis, OffersTheMarginsTheCommandTakes) {
    EXPECT_THAT(help::kStreamHelp.synopsis, HasSubstr("[--margin " + stream_control::marginChoices() + "]"));
}

}  // namespace
