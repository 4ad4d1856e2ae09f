/*
 * Parses the stream command's arguments by hand and supplies its usage text. Value options are
 * kept in a map from name to a function that parses the value into StreamOptions. Three flags are
 * set by name, and the first non-option argument is taken as the server link. After the walk, the
 * link's presence and the option combinations are checked; every failure comes back as kUsageError
 * with a message.
 */
#include "stream_options.h"

#include <cstring>
#include <functional>
#include <map>

#include "link_argument.h"
#include "quantity_text.h"
#include "stream_control.h"

namespace stream_command {

const char* streamUsageText() {
    return "usage: quorvan-net stream LINK --serial S [--tuner 1|2] [--rate R] [--narrow R] [--freq HZ]\n"
           "         [--margin 0|10|13|16|20|26] [--lna N] [--grdb N] [--agc on|off] [--pin FINGERPRINT]\n"
           "         [--seconds S | --frames N] [-o FILE|-] [--items FILE] [--sigmf] [--status-json]\n"
           "         [--control-stdin]\n"
           "  Streams from receiver S and writes the samples as interleaved little-endian float32 I/Q\n"
           "  (standard output by default). Rates and frequencies take k, M and G (2M, 100.2M).\n"
           "  --rate R        full-band rate of the receiver (default 2 MS/s)\n"
           "  --narrow R      a narrow channel of R S/s cut out by the server\n"
           "  --margin M      quality margin in dB, 0 for lossless (default 10)\n"
           "  --seconds S     stop after S seconds; --frames N: after exactly N frames\n"
           "  --items FILE    also record every stream item, for `quorvan-net decode`\n"
           "  --sigmf         write FILE.sigmf-data and FILE.sigmf-meta (needs -o FILE)\n"
           "  --status-json   status reports on standard error as one JSON object a line\n"
           "  --control-stdin read commands while streaming: tune HZ | gains LNA GRDB on|off |\n"
           "                  margin M | take | stop\n"
           "  SIGINT and SIGTERM stop cleanly. exit status: 0 stopped as asked, 1 failure,\n"
           "  2 usage, 3 untrusted certificate (its fingerprint is printed for --pin),\n"
           "  4 refused by the server (blocked, or still full at the end)\n";
}

namespace {

// The usage text describes k, M and G suffixes for these values; zero and negatives are refused.
bool positiveQuantity(const char* text, double& value) { return tool_text::parseQuantity(text, value) && value > 0; }

bool parseFrameCount(const char* text, uint64_t& frames) {
    double value = 0;
    // Example: "2.5k" gives 2500 and is accepted, while "1.5" is refused as not whole; the 1e15
    // cap keeps the value well inside the range where doubles hold every integer.
    if (!tool_text::parseQuantity(text, value) || value < 1 || value > 1e15 ||
        value != static_cast<double>(uint64_t(value)))
        return false;
    frames = static_cast<uint64_t>(value);
    return true;
}

using ValueOption = std::function<bool(const char*, StreamOptions&)>;

// Options that take a value, by name; each returns false for a value it cannot use.
const std::map<std::string, ValueOption>& valueOptions() {
    // Built once on first use; since C++11 a function-local static is initialised thread-safely.
    static const std::map<std::string, ValueOption> options = {
        {"--serial",
         [](const char* v, StreamOptions& o) {
             o.request.serial = v;
             // The text is stored even when empty, but an empty serial is refused as a bad value.
             return *v != '\0';
         }},
        {"--tuner", [](const char* v, StreamOptions& o) { return tool_text::parseInt(v, 1, 2, o.request.tuner); }},
        {"--rate", [](const char* v, StreamOptions& o) { return positiveQuantity(v, o.request.rate); }},
        {"--narrow", [](const char* v, StreamOptions& o) { return positiveQuantity(v, o.request.narrowRate); }},
        {"--freq", [](const char* v, StreamOptions& o) { return positiveQuantity(v, o.request.frequency); }},
        {"--margin",
         [](const char* v, StreamOptions& o) { return stream_control::readMargin(v, o.request.margin); }},
        {"--lna",
         [](const char* v, StreamOptions& o) { return tool_text::parseInt(v, 0, 99, o.request.gains.lnaState); }},
        {"--grdb",
         [](const char* v, StreamOptions& o) { return tool_text::parseInt(v, 0, 99, o.request.gains.gainReduction); }},
        {"--agc", [](const char* v, StreamOptions& o) { return stream_control::parseAgc(v, o.request.gains.agc); }},
        {"--pin",
         [](const char* v, StreamOptions& o) {
             o.pin = v;
             // Any text is taken as the pin, even an empty one.
             return true;
         }},
        {"--seconds", [](const char* v, StreamOptions& o) { return positiveQuantity(v, o.seconds); }},
        {"--frames", [](const char* v, StreamOptions& o) { return parseFrameCount(v, o.frameLimit); }},
        {"-o",
         [](const char* v, StreamOptions& o) {
             o.outPath = v;
             return *v != '\0';
         }},
        {"--items",
         [](const char* v, StreamOptions& o) {
             o.itemsPath = v;
             return *v != '\0';
         }},
    };
    return options;
}

bool setFlag(const std::string& arg, StreamOptions& o) {
    // Each assignment yields true, so a recognised flag both sets its field and reports success.
    if (arg == "--sigmf") return o.sigmf = true;
    if (arg == "--status-json") return o.statusJson = true;
    if (arg == "--control-stdin") return o.controlStdin = true;
    return false;
}

ParseOutcome usageError(std::string& error, const std::string& text) {
    error = text;
    return ParseOutcome::kUsageError;
}

ParseOutcome checkCombination(const StreamOptions& o, std::string& error) {
    if (o.request.serial.empty()) return usageError(error, "--serial is required (see `quorvan-net probe LINK`)");
    if (o.sigmf && o.outPath == "-") return usageError(error, "--sigmf needs -o FILE");
    if (!o.itemsPath.empty() && o.itemsPath == o.outPath) return usageError(error, "--items and -o name the same file");
    return ParseOutcome::kRun;
}

}  // namespace

ParseOutcome parseStreamOptions(int argc, char** argv, StreamOptions& o, std::string& error) {
    bool haveLink = false;
    // The walk starts at argv[0], so every entry of argv is treated as an argument.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // Help applies only if no earlier argument already failed, since that failure returns
        // first.
        if (arg == "--help" || arg == "-h") return ParseOutcome::kHelp;
        const auto option = valueOptions().find(arg);
        if (option != valueOptions().end()) {
            // A value option always consumes the next entry, even one starting with '-', so "-o -"
            // names standard output.
            if (i + 1 >= argc) return usageError(error, arg + " needs a value");
            // Values are not echoed: a misplaced link would show its token.
            if (!option->second(argv[++i], o)) return usageError(error, arg + ": not a valid value");
        } else if (setFlag(arg, o)) {
        } else if (arg[0] != '-' && !haveLink) {
            // Only the first non-option argument is the link; a link that link_argument::take
            // refuses gets that module's own message.
            haveLink = true;
            if (!link_argument::take(argv[i], o.link)) return usageError(error, link_argument::invalidText());
        } else if (arg[0] == '-') {
            // A lone "-" also lands here, since it starts with '-' and is neither a value option
            // nor a flag.
            return usageError(error, "unknown option: " + arg);
        } else {
            // A second operand is scrubbed before the error, as it may be a link that carries a
            // token.
            link_argument::scrub(argv[i]);
            return usageError(error, "one LINK only");
        }
    }
    if (!haveLink) return usageError(error, "a server LINK is required");
    // The combination checks run only after every argument has been read.
    return checkCombination(o, error);
}

}  // namespace stream_command
