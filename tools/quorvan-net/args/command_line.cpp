/*
 * Parses a command's arguments against its option table and turns the outcome into output. parse
 * sorts each argument into a help request, a known option with its values, an unknown option, or
 * an operand for Operands::take. It collects mistakes through note, so the first one is kept while
 * the rest are still handed on. endsHere runs a command's reader and gives nullopt for a run, the
 * page on standard output for help, or the reason and brief usage on standard error with kUsage.
 */
#include "args/command_line.h"

#include <cstdio>
#include <cstring>

namespace args {

namespace {

bool asksForHelp(const char* argument) { return !std::strcmp(argument, "--help") || !std::strcmp(argument, "-h"); }

// "-" alone is an operand only when dashAllowed; any other argument starting with '-' counts as an
// option.
bool looksLikeAnOption(const char* argument, const Operands& operands) {
    return argument[0] == '-' && !(argument[1] == '\0' && operands.dashAllowed);
}

const Option* find(const std::vector<Option>& options, const char* name) {
    for (const Option& option : options)
        if (option.name == name) return &option;
    return nullptr;
}

// "quorvan-net COMMAND: REASON", then the usage, on standard error.
ExitStatus usageError(const char* command, const std::string& usage, const std::string& reason) {
    if (!reason.empty()) std::fprintf(stderr, "quorvan-net %s: %s\n", command, reason.c_str());
    std::fputs(usage.c_str(), stderr);
    return ExitStatus::kUsage;
}

// Keeps the first mistake only.
void note(std::string& error, bool& failed, const std::string& text) {
    if (!failed) error = text;
    failed = true;
}

}  // namespace

Operands single(std::string& into, const std::string& what, bool dashAllowed) {
    // into is held by reference, so it must outlive the returned Operands; a second operand is
    // refused with "one FILE only" when what is "FILE".
    const auto take = [&into, what](char* argument, std::string& error) {
        if (!into.empty()) {
            error = "one " + what + " only";
            return false;
        }
        into = argument;
        return true;
    };
    return {take, dashAllowed};
}

Outcome parse(int argc, char** argv, const std::vector<Option>& options, const Operands& operands,
              std::string& error) {
    bool failed = false;
    for (int i = 0; i < argc; ++i) {
        const char* argument = argv[i];
        if (asksForHelp(argument)) return Outcome::kHelp;
        if (const Option* option = find(options, argument)) {
            // Counts the arguments after this one: an option with one value at i = 2 of argc 3 has
            // 0 left, so it fails and parsing stops.
            if (argc - 1 - i < option->valueCount) {
                note(error, failed, option->name + " needs a value");
                break;
            }
            if (!option->take(argv + i + 1))
                note(error, failed,
                     option->name + (option->expected.empty() ? ": not a valid value" : ": expected " + option->expected));
            // Skips the values taken, so a value like "-5" is not read as an option.
            i += option->valueCount;
        } else if (looksLikeAnOption(argument, operands)) {
            note(error, failed, std::string("unknown option: ") + argument);
        } else if (!operands.take) {
            note(error, failed, "takes no argument without an option name");
        } else {
            std::string refused;
            if (!operands.take(argv[i], refused)) note(error, failed, refused);
        }
    }
    return failed ? Outcome::kUsageError : Outcome::kRun;
}

ExitStatus printPage(const std::string& text) {
    // Both the write and the flush must succeed, so an error held back in the buffer is caught
    // too.
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return ExitStatus::kSuccess;
    std::fprintf(stderr, "quorvan-net: writing to standard output failed\n");
    return ExitStatus::kFailure;
}

Outcome refuse(std::string& error, const std::string& text) {
    error = text;
    return Outcome::kUsageError;
}

std::optional<ExitStatus> endsHere(const char* command, const Usage& usage,
                                   const std::function<Outcome(std::string& error)>& read) {
    std::string error;
    const Outcome outcome = read(error);
    if (outcome == Outcome::kRun) return std::nullopt;
    if (outcome == Outcome::kHelp) return printPage(usage.page);
    return usageError(command, usage.brief, error);
}

}  // namespace args
