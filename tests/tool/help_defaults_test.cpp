/*
 * Checks that the help pages state the same defaults the commands use, reading each default from
 * the command's own request struct or constants rather than a literal. optionEntry cuts one
 * option's entry out of a page's OPTIONS text, and oneLine joins its wrapped lines. The
 * parameterised StatedDefault test then looks for "(default " followed by the expected value.
 * Changing a default in code fails here until the page says the same.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "help/help_page.h"
#include "probe_failure.h"
#include "protocol/client_types.h"
#include "protocol/rate_text.h"
#include "stream/gap_fill.h"
#include "stream_command/stream_control.h"
#include "stream_command/stream_output.h"

namespace {

using ::testing::HasSubstr;

// The text of one option's entry in a page: its line and the lines under it.
std::string optionEntry(const help::Page& page, const std::string& option) {
    const std::string options = page.options;
    // An entry starts at a line holding only the option, indented four blanks, and runs to the
    // next line that starts with four blanks and a dash. If the option is absent, the result is an
    // empty string, which the test asserts against.
    const size_t start = options.find("    " + option + "\n");
    if (start == std::string::npos) return "";
    const size_t end = options.find("\n    -", start + 1);
    return options.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Entries wrap: their words as one line, single blanks between them.
std::string oneLine(const std::string& entry) {
    std::string single;
    for (char ch : entry) {
        if (ch == '\n') ch = ' ';
        // Newlines become blanks and runs of blanks collapse to one, so a "(default" wrapped onto
        // the next indented line still reads "(default 2"; a leading run leaves a single blank.
        if (!(ch == ' ' && !single.empty() && single.back() == ' ')) single += ch;
    }
    return single;
}

// Truncates toward zero, so 2.9 prints as 2; a default with a fraction would not match its page.
std::string whole(double value) { return std::to_string(static_cast<long long>(value)); }

struct DefaultCase {
    const help::Page* page;
    std::string option;
    std::string stated;  // what follows "(default " in the entry
};

// The defaults the pages state, taken from where the commands take them.
std::vector<DefaultCase> defaultCases() {
    // A default-constructed StreamRequest holds the stream command's defaults.
    const quorvan_net::StreamRequest request;
    const help::Page* stream = &help::kStreamHelp;
    // Frequency is stated in whole MHz, so 100e6 Hz is compared as "100 MHz"; the margin is
    // followed by ", lossy".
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
    EXPECT_THAT(oneLine(entry), HasSubstr("(default " + c.stated)) << c.page->command << " " << c.option;
}

INSTANTIATE_TEST_SUITE_P(Pages, StatedDefault, ::testing::ValuesIn(defaultCases()));

// The --fill-gaps entry must quote both caps in whole seconds: the per-gap one from GapFill and
// the total from SampleWriter.
TEST(StreamFillGaps, StatesTheCapsTheWriterUses) {
    const std::string single = oneLine(optionEntry(help::kStreamHelp, "--fill-gaps"));
    EXPECT_THAT(single, HasSubstr("at most " + whole(quorvan_net::GapFill::kLargestFillSeconds) + " s a gap"));
    EXPECT_THAT(single, HasSubstr(whole(stream_output::SampleWriter::kFillBudgetSeconds) + " s in all"));
}

TEST(StreamSynopsis, OffersTheMarginsTheCommandTakes) {
    EXPECT_THAT(help::kStreamHelp.synopsis, HasSubstr("[--margin " + stream_control::marginChoices() + "]"));
}

}  // namespace
