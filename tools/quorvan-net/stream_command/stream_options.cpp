#include "stream_command/stream_options.h"

#include <vector>

#include "link_argument.h"
#include "net_command_support.h"
#include "protocol/rate_text.h"
#include "sample_format_option.h"
#include "stream_command/stream_control.h"

namespace stream_command {

std::string streamUsageText() {
    return "usage: quorvan-net stream LINK --serial S [--tuner 1|2] [--rate R] [--narrow R] [--freq HZ]\n"
           "         [--margin " + stream_control::marginChoices() +
           "] [--lna N] [--grdb N] [--agc on|off] [--pin FINGERPRINT]\n"
           "         [--seconds S | --frames N] [-o FILE|-] [--format cf32|cs16|cu8] [--items FILE]\n"
           "         [--sigmf] [--fill-gaps]\n"
           "         [--status-json] [--control-stdin] [--reconnect] [--stall-timeout S]\n"
           "  Streams from receiver S and writes the samples as interleaved I/Q (little-endian float32\n"
           "  unless --format says otherwise; standard output by default). Rates and frequencies\n"
           "  take k, M and G (2M, 100.2M).\n"
           "  --rate R        full-band rate of the receiver (default " + quorvan_net::rateText(quorvan_net::kDefaultRate) +
           ")\n"
           "  --narrow R      a narrow channel of R S/s cut out by the server\n"
           "  --margin M      quality margin in dB, 0 for lossless (default 10)\n"
           "  --seconds S     stop after S seconds; --frames N: after exactly N frames\n"
           "  --format F      cf32 (float32, the default), cs16 (int16) or cu8 (unsigned 8-bit, as\n"
           "                  rtl_sdr writes)\n"
           "  --items FILE    also record every stream item, for `quorvan-net decode`\n"
           "  --sigmf         write FILE.sigmf-data and FILE.sigmf-meta (needs -o FILE); each gap\n"
           "                  in the server's timeline is an annotation\n"
           "  --fill-gaps     write zeros (128 in cu8) for frames the server never sent (at most 60 s\n"
           "                  a gap), so that a sample's index in the recording stays true to time\n"
           "  --status-json   status reports on standard error as one JSON object a line\n"
           "  --control-stdin read commands while streaming: tune HZ | gains LNA GRDB on|off |\n"
           "                  margin M | take | stop\n"
           "  --reconnect     a lost connection is tried again (after 1, 2, 4 ... 30 s) instead of\n"
           "                  ending the stream\n"
           "  --stall-timeout S  seconds without stream data after which the connection counts as\n"
           "                  lost (default 15; longer for channels whose packets come slowly)\n"
           "  SIGINT and SIGTERM stop cleanly. exit status: 0 stopped as asked, 1 failure,\n"
           "  2 usage, 3 untrusted certificate (its fingerprint is printed for --pin),\n"
           "  4 refused by the server (blocked, or still full at the end), 130 stopped while\n"
           "  asking the server, before streaming began\n";
}

namespace {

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
    return ParseOutcome::kRun;
}

}  // namespace

ParseOutcome parseStreamOptions(int argc, char** argv, StreamOptions& o, std::string& error) {
    bool haveLink = false;
    const ParseOutcome outcome =
        args::parse(argc, argv, streamOptionTable(o), link_argument::operand(o.link, haveLink), error);
    if (outcome != ParseOutcome::kRun) return outcome;
    if (!haveLink) return args::refuse(error, "a server LINK is required");
    return checkCombination(o, error);
}

}  // namespace stream_command
