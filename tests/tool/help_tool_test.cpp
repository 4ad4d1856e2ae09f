/*
 * Checks the tool's help: each command's manual page and short usage, the overview of all
 * commands, and the version line. builtCommands filters help::pages() by the build's feature
 * macros, so tests that run the tool ask only about commands it has, while the layout test renders
 * every page in-process. Tool output loses its carriage returns before comparison, and expectTidy
 * holds every text to one layout. Help that is asked for goes to standard output with status 0;
 * the same text shown for a usage error goes to standard error with status 2.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "help/help_page.h"
#include "support/tool_process.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A bound, not an expectation: under wine on a busy machine the tool starts slowly.
constexpr int kToolLimitMs = 120000;
constexpr size_t kColumns = 80;

// Standard error is a text stream, which ends its lines with CR LF on Windows.
std::string withoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

tool_test::ToolResult run(const std::vector<std::string>& args) {
    tool_test::ToolResult result = tool_test::runTool(args, kToolLimitMs);
    result.err = withoutCarriageReturns(result.err);
    return result;
}

// The commands this build of the tool has, as its own list of them shows.
std::vector<const help::Page*> builtCommands() {
    std::vector<const help::Page*> built;
    // A page is dropped only when its command's feature is compiled out; every other page stays.
    for (const help::Page* page : help::pages()) {
        const std::string name = page->command;
#if !QUORVAN_TOOL_HAS_PROTOCOL
        if (name == "analyse") continue;
#endif
#if !QUORVAN_TOOL_HAS_NET
        if (name == "fetch" || name == "ws") continue;
#endif
#if !QUORVAN_TOOL_HAS_CLIENT
        if (name == "probe" || name == "stream") continue;
#endif
#if !QUORVAN_TOOL_HAS_DISCOVERY
        if (name == "discover") continue;
#endif
        built.push_back(page);
    }
    return built;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // A last line without a newline is still returned, but a final newline adds no empty line:
    // "a\n\nb\n" gives "a", "" and "b".
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Every line fits the terminal, and no tab, stray backslash or trailing blank spoils the layout.
void expectTidy(const std::string& text, const std::string& what) {
    ASSERT_FALSE(text.empty()) << what;
    EXPECT_EQ(text.back(), '\n') << what << " does not end its last line";
    for (const std::string& line : lines(text)) {
        EXPECT_LE(line.size(), kColumns) << what << ": " << line;
        EXPECT_EQ(line.find_first_of("\t\r"), std::string::npos) << what << ": " << line;
        // A backslash only continues an example's command line.
        const size_t backslash = line.find('\\');
        EXPECT_TRUE(backslash == std::string::npos || backslash + 1 == line.size()) << what << ": " << line;
        EXPECT_TRUE(line.empty() || line.back() != ' ') << what << " has a trailing blank: " << line;
    }
}

class HelpPage : public ::testing::TestWithParam<const help::Page*> {};

// Headings are the lines that start in column 0, so every other non-empty line of the manual must
// be indented.
TEST_P(HelpPage, HasEverySectionInOrderWithinEightyColumns) {
    const help::Page& page = *GetParam();
    const std::string manual = help::manual(page);
    expectTidy(manual, page.command);
    expectTidy(help::shortUsage(page), std::string(page.command) + " usage");
    std::vector<std::string> headings;
    for (const std::string& line : lines(manual))
        if (!line.empty() && line[0] != ' ') headings.push_back(line);
    std::vector<std::string> expected = {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"};
    // Index 4 is just before EXIT STATUS, so a page that takes a link has LINK between OPTIONS and
    // EXIT STATUS.
    if (page.takesLink) expected.insert(expected.begin() + 4, "LINK");
    EXPECT_EQ(headings, expected);
    // At least one indented line must start with the full invocation of this command, followed by
    // a blank.
    EXPECT_THAT(manual, HasSubstr("\n    quorvan-net " + std::string(page.command) + " "));
    EXPECT_THAT(manual, HasSubstr("    -h, --help\n"));
    // EXIT STATUS entries are indented four blanks; the 0 entry must be there, and the 2 entry
    // must use this exact wording.
    EXPECT_THAT(manual, HasSubstr("\n    0 "));
    EXPECT_THAT(manual, HasSubstr("\n    2    usage error"));
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, HelpPage, ::testing::ValuesIn(help::pages()),
                         [](const auto& info) { return std::string(info.param->command); });

class CommandHelp : public ::testing::TestWithParam<const help::Page*> {};

TEST_P(CommandHelp, HelpIsThePageOnStandardOutput) {
    const help::Page& page = *GetParam();
    // Both spellings, COMMAND --help and help COMMAND, must print exactly what help::manual
    // builds, with nothing on standard error.
    for (const std::vector<std::string>& args : {std::vector<std::string>{page.command, "--help"}, {"help", page.command}}) {
        const tool_test::ToolResult result = run(args);
        EXPECT_EQ(result.exitStatus, 0) << args[0] << " " << args[1];
        EXPECT_EQ(result.out, help::manual(page)) << args[0] << " " << args[1];
        EXPECT_EQ(result.err, "") << args[0] << " " << args[1];
    }
}

TEST_P(CommandHelp, AUsageErrorGivesTheReasonAndTheSynopsisOnly) {
    const help::Page& page = *GetParam();
    const tool_test::ToolResult result = run({page.command, "--no-such-option"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    const std::string reason = "quorvan-net " + std::string(page.command) + ": unknown option: --no-such-option\n";
    // Standard error must be exactly one reason line followed by the short usage, so a full manual
    // on error fails.
    EXPECT_EQ(result.err, reason + help::shortUsage(page));
    EXPECT_THAT(result.err, HasSubstr("see 'quorvan-net " + std::string(page.command) + " --help'"));
    EXPECT_THAT(result.err, Not(HasSubstr("OPTIONS")));
}

INSTANTIATE_TEST_SUITE_P(EveryBuiltCommand, CommandHelp, ::testing::ValuesIn(builtCommands()),
                         [](const auto& info) { return std::string(info.param->command); });

// The overview: asked for, on standard output; as a usage error, on standard error.
struct OverviewCase {
    std::vector<std::string> args;
    int exitStatus;
    std::string reason;  // the first line on standard error; "" for none
};

class Overview : public ::testing::TestWithParam<OverviewCase> {};

// The overview's stream depends on the status: standard output for 0, standard error otherwise,
// and the other stream must be empty. rfind(reason, 0) == 0 checks that the overview starts with
// the reason, which an empty reason always does.
TEST_P(Overview, ListsEveryCommandWhereItBelongs) {
    const OverviewCase& c = GetParam();
    const tool_test::ToolResult result = run(c.args);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    const std::string& overview = c.exitStatus == 0 ? result.out : result.err;
    EXPECT_EQ(c.exitStatus == 0 ? result.err : result.out, "");
    EXPECT_EQ(overview.rfind(c.reason, 0), 0u) << overview;
    EXPECT_THAT(overview, HasSubstr("usage: quorvan-net COMMAND [ARGS]\n"));
    for (const help::Page* page : builtCommands())
        EXPECT_THAT(overview, HasSubstr("  " + std::string(page->command) + " ")) << page->command;
    expectTidy(overview, "overview");
}

// No arguments at all is a usage error that shows the overview with no reason line, and help with
// an unknown name gives the same reason as an unknown command.
INSTANTIATE_TEST_SUITE_P(
    Cases, Overview,
    ::testing::Values(OverviewCase{{"--help"}, 0, ""}, OverviewCase{{"-h"}, 0, ""}, OverviewCase{{"help"}, 0, ""},
                      OverviewCase{{}, 2, ""},
                      OverviewCase{{"frobnicate"}, 2, "quorvan-net: unknown command 'frobnicate'\n"},
                      OverviewCase{{"help", "frobnicate"}, 2, "quorvan-net: unknown command 'frobnicate'\n"},
                      OverviewCase{{"help", "probe", "stream"}, 2, "quorvan-net: help takes one COMMAND at most\n"},
                      OverviewCase{{"--version", "x"}, 2, "quorvan-net: --version takes no argument\n"}));

// An unknown command that looks like a link is echoed only up to its host, followed by "...", so
// the fragment carrying a token never reaches standard error.
TEST(UnknownCommand, ALinkInItsPlaceIsNotShownWithItsToken) {
    const tool_test::ToolResult result = run({"https://receiver.example/#token=secret123"});
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_THAT(result.err, HasSubstr("unknown command 'https://receiver.example/...'"));
    EXPECT_THAT(result.err, Not(HasSubstr("secret123")));
}

// "MAJOR.MINOR.PATCH".
bool isVersionNumber(const std::string& text) {
    // Accepts digits split by dots, where each dot and the end follow a digit, with exactly two
    // dots: "0.1.0" passes, while "0.1", "0..1" and "" fail.
    int dots = 0;
    bool digitBefore = false;
    for (char c : text) {
        if (c == '.' && digitBefore) {
            ++dots;
            digitBefore = false;
        } else if (c >= '0' && c <= '9') {
            digitBefore = true;
        } else {
            return false;
        }
    }
    return dots == 2 && digitBefore;
}

// "quorvan-net VERSION", then " (DESCRIPTION)" without blanks or nothing, and the line's end.
bool isVersionLine(const std::string& text) {
    const std::string start = "quorvan-net ";
    // The prefix check comes first, so back() is only reached on text at least as long as the
    // prefix.
    if (text.rfind(start, 0) != 0 || text.back() != '\n') return false;
    // rest drops the prefix and the final newline.
    const std::string rest = text.substr(start.size(), text.size() - start.size() - 1);
    const size_t blank = rest.find(' ');
    // With no blank, substr takes all of rest. A doubled blank after the prefix leaves an empty
    // version number, which fails.
    if (!isVersionNumber(rest.substr(0, blank))) return false;
    if (blank == std::string::npos) return true;
    const std::string described = rest.substr(blank);
    // The description must be " (", then at least one character that is neither a parenthesis nor
    // a blank, then a ")" that ends the line. So "()" fails the size check, "(a b)" stops at the
    // blank, and "(x)y" stops at the early ")".
    return described.size() > 3 && described.compare(0, 2, " (") == 0 &&
           described.find_first_of("() ", 2) == described.size() - 1 && described.back() == ')';
}

TEST(VersionLine, TakesTheFormsAVersionHasOnly) {
    for (const char* good : {"quorvan-net 0.1.0\n", "quorvan-net 0.1.0 (v0.1.0-12-g4f317be)\n",
                             "quorvan-net 12.0.3 (4f317be-dirty)\n"})
        EXPECT_TRUE(isVersionLine(good)) << good;
    for (const char* bad : {"quorvan-net 0.1\n", "quorvan-net 0.1.0", "quorvan-net 0.1.0 ()\n", "quorvan-net 0.1.0 (a b)\n",
                            "quorvan-net 0..1\n", "quorvan-net 0.1.0 (x)y\n", "quorvan-net  0.1.0\n"})
        EXPECT_FALSE(isVersionLine(bad)) << bad;
}

#ifdef __linux__
// Writes to /dev/full fail, so the help and version printers must notice the failed write, say so
// on standard error and exit 1 rather than 0.
TEST(HelpOutput, APageThatCannotBeWrittenIsAFailure) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"decode", "--help"}, {"--version"}}) {
        tool_test::ToolProcess tool(args, "/dev/full");
        EXPECT_NE(tool.waitForErrorLine("quorvan-net: writing to standard output failed", 0, kToolLimitMs), "")
            << args[0] << ": no such line came";
        EXPECT_EQ(tool.wait(kToolLimitMs), 1) << args[0];
    }
}
#endif

TEST(Version, IsTheProjectVersionAndTheCheckoutsDescription) {
    const tool_test::ToolResult result = run({"--version"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(isVersionLine(result.out)) << result.out;
    // The version macro is a string literal joined to the prefix at compile time, so the line must
    // start with the build's own version.
    EXPECT_EQ(result.out.rfind("quorvan-net " QUORVAN_PROJECT_VERSION, 0), 0u) << result.out;
}

}  // namespace
