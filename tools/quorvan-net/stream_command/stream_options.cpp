/*
 * Parses the stream command's arguments through the shared args library. streamOptionTable binds
 * each option name to a field of StreamOptions, and args::parse fills those fields along with the
 * single LINK operand. Checks then run in a fixed order: presence of the link, then option
 * combinations, and last the token completion. Any refusal after args::parse is reported as a
 * usage error, with its text in error.
 */
#include "stream_command/stream_options.h"

#include <vector>

#include "link_argument.h"
#include "net_command_support.h"
#include "sample_format_option.h"
#include "stream_command/stream_control.h"

namespace stream_command {

namespace {

// The entries hold references into o, so the table is valid only while o lives; it is built and
// used within one parse call.
std::vector<args::Option> streamOptionTable(StreamOptions& o) {
    quorvan_net::StreamRequest& r = o.request;
    return {
        args::path("--serial", r.serial),
        args::whole("--tuner", 1, 2, r.tuner),
        args::positive("--rate", r.rate),
        args::positive("--narrow", r.narrowRate),
        args::positive("--freq", r.frequency),
        args::value("--margin", [&r](const char* v) { return stream_control::readMargin(v, r.margin); }),
        args::whole("--lna", 0, stream_control::kMaxGainSetting, r.gains.lnaState),
        args::whole("--grdb", 0, stream_control::kMaxGainSetting, r.gains.gainReduction),
        args::value("--agc", [&r](const char* v) { return stream_control::parseAgc(v, r.gains.agc); }),
        net_command::pinOption(o.pin),
        link_argument::tokenFileOption(o.tokenFile),
        args::positive("--seconds", o.seconds),
        args::frameCount("--frames", o.frameLimit),
        args::path("-o", o.outPath),
        sample_format::option(o.format),
        args::path("--items", o.itemsPath),
        args::flag("--sigmf", o.sigmf),
        args::flag("--fill-gaps", o.fillGaps),
        args::flag("--status-json", o.statusJson),
        args::flag("--control-stdin", o.controlStdin),
        args::flag("--reconnect", r.reconnect),
        args::positive("--stall-timeout", r.stallTimeoutSeconds),
    };
}

ParseOutcome checkCombination(const StreamOptions& o, std::string& error) {
    if (o.request.serial.empty()) return args::refuse(error, "--serial is required (see `quorvan-net probe LINK`)");
    if (o.sigmf && o.outPath == "-") return args::refuse(error, "--sigmf needs -o FILE");
    if (!o.itemsPath.empty() && o.itemsPath == o.outPath) return args::refuse(error, "--items and -o name the same file");
    // Setting both would mean two stopping rules; either one alone, or neither for an unlimited
    // run, is accepted.
    if (o.seconds > 0 && o.frameLimit > 0) return args::refuse(error, "--seconds and --frames cannot go together: choose one");
    return ParseOutcome::kRun;
}

}  // namespace

ParseOutcome parseStreamOptions(int argc, char** argv, StreamOptions& o, std::string& error) {
    bool haveLink = false;
    const ParseOutcome outcome =
        args::parse(argc, argv, streamOptionTable(o), link_argument::operand(o.link, haveLink), error);
    if (outcome != ParseOutcome::kRun) return outcome;
    if (!haveLink) return args::refuse(error, "a server LINK is required");
    // Any outcome other than kRun from checkCombination is reported as kUsageError.
    if (checkCombination(o, error) != ParseOutcome::kRun) return ParseOutcome::kUsageError;
    // Last: the file is read only for arguments that make a run.
    if (!link_argument::completeToken(o.link, o.tokenFile, error)) return ParseOutcome::kUsageError;
    return ParseOutcome::kRun;
}

}  // namespace stream_command
