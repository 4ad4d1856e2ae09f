/*
 * Turns the simulator's command line into one SimOptions value and supplies the help text.
 * parseOptions walks the arguments once, in order, and each recognised option writes into the hub
 * settings, the server settings or the top-level fields. The helpers parseInteger, parseNumber and
 * split check or cut option values and throw std::invalid_argument naming the option on bad input.
 * For single-valued settings a later option overwrites an earlier one. --receiver, --carrier,
 * --token, --token-file and --block accumulate, and the first --receiver or --carrier discards
 * whatever list the default HubOptions held.
 */
#include "sim_options.h"

#include "whole_number.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvan_sim {

namespace {

// Accepts only what parseWholeNumber takes between lo and hi, the bounds the error message quotes;
// on success v holds the parsed value.
int parseInteger(const std::string& option, const std::string& text, int lo, int hi) {
    int v = 0;
    if (!parseWholeNumber(text, lo, hi, v))
        throw std::invalid_argument(option + ": expected a whole number from " + std::to_string(lo) + " to " +
                                    std::to_string(hi) + ", got \"" + text + "\"");
    return v;
}

// strtod must consume the whole text, so "12abc" fails. The empty check is needed because for ""
// strtod leaves end at the terminating zero and returns 0, which would otherwise pass. isfinite
// rejects "inf", "nan" and values that overflow to infinity. Leading whitespace is still accepted,
// since strtod skips it.
double parseNumber(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v))
        throw std::invalid_argument(option + ": expected a number, got \"" + text + "\"");
    return v;
}

// Built on getline, so an empty field between separators is kept ("1::2" gives three parts, the
// middle one empty), a trailing separator adds no final empty part ("1:2:" gives two), and empty
// text gives no parts.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

}  // namespace

// Plain text only: nothing in it is generated from parseOptions, so the two agree only as far as
// they are edited together.
std::string usageText() {
    return R"(quorvan-sim: a local receiver server for tests, benchmarks and demos.

It serves the description "/iqd.json" over HTTP and HTTPS and the "quorvan-iq" WebSocket
protocol with simulated receivers whose band holds fixed carriers and a noise floor.
Plain and TLS connections are told apart by their first bytes, so each port serves both.
When it is ready it prints one line:
  ready port=P alt_port=Q tls=1 fingerprint=SHA256
and then reads commands on standard input (see "Control commands" below).

Usage: quorvan-sim [options]

Network:
  --listen ADDR          address to listen on (default 127.0.0.1; ::1 for IPv6)
  --port N               main port (default 0: a free port, reported on the ready line)
  --alt-port N           second port, target of --redirect (default 0: a free port)
  --no-tls               plain HTTP and WebSocket only
  --cert FILE --key FILE PEM certificate and key for TLS (default: a self-signed pair
                         made at start-up; its SHA-256 fingerprint is on the ready line)
  --base-path PATH       serve everything under PATH (e.g. /sdr)
  --ws TEXT              the description's "ws" member (default BASE/iq); a path, a word,
                         or a ws:// or wss:// address
  --io-threads N         network threads (default 1)

Protocol:
  --max-margin N         best quality offered, dB; 0 offers lossless (default 0)
  --no-channels          do not offer narrow channels
  --real                 lossless streams use the real-valued profile (test mode)
  --token-file FILE      tokens that grant control, one a line (tokens are never printed)
  --token TOKEN          one such token (visible in the process list: prefer --token-file)
                         Without tokens everyone may control; with tokens, users without
                         a valid one only listen.
  --max-users N          WebSockets served at once; more are closed with 4005 (default 8)
  --block ADDR           close WebSockets from ADDR with 4003 (repeatable)

Receivers and signal:
  --receiver KIND:SERIAL a receiver (repeatable; replaces the default five). KIND is one of
                         rsp1a (hwVer 255), rspduo (3), rtlsdr (129), airspyhf (130),
                         airspy (131)
  --carrier HZ:DBFS[:DEV[:TONE]]
                         a carrier at HZ with level DBFS; with DEV, frequency-modulated by
                         a TONE Hz sine (default 1000) with deviation DEV Hz (repeatable;
                         replaces the default carriers)
  --noise-dbfs X|off     noise floor, RMS of one component in dBFS (default -66)
  --packet-frames N      largest packet, in I/Q frames (default 16384)
  --queue-limit-mb N     a user's unsent data beyond this drops packets (default 64)

Fault injection (also commands, see below):
  --redirect CODE        answer the description on the main port with CODE (301, 302, 307,
                         308) pointing at the alt port
  --http-status CODE     answer the description with this status
  --http-body TEXT       answer the description with this text instead of JSON
  --upgrade-delay MS     wait before answering a WebSocket upgrade
  --fragment BYTES       send messages in WebSocket frames of this size
  --dump-dir DIR         write, per user, the sample values the client must reconstruct
                         (int16 full band, int32 lossless channels) to DIR/user-ID.bin

Control commands (one a line on standard input; each answers "ok ..." or "error ..."):
  users | receivers                      list users or receivers
  kick ID                                close user ID with 4004
  unplug SERIAL | fail SERIAL            event 2 or 4 to the receiver's users
  plug SERIAL                            undo unplug or fail
  mute SERIAL | unmute SERIAL            the receiver delivers zeros (silent packets)
  stall MS                               receivers deliver nothing for MS
  corrupt N | truncate N | escape N      the next N packets: bad magic, cut in half,
                                         raw (escape) body
  close-after N                          drop the connection after N more packets
  block ADDR | unblock ADDR | max-users N
  ping                                   ping every user
  garbage                                texts to every user that a client must ignore
  http-status CODE | http-body TEXT | redirect CODE|off | upgrade-delay MS | fragment BYTES
  quit                                   stop (also on end of input, SIGINT, SIGTERM)
Other lines the simulator prints describe events (connect, call, select, init, update,
disconnect, lag, ...).
)";
}

// Any argument not matched below throws. --help only sets a flag and parsing goes on, so a bad
// option after it still throws.
SimOptions parseOptions(const std::vector<std::string>& args) {
    SimOptions o;
    // These make only the first --receiver or --carrier clear the preset list; later ones append
    // to it.
    bool receiversGiven = false, carriersGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the next argument by advancing i, so the loop does not read it as an option. It
        // throws when the option is the last argument. Any following word is taken as the value,
        // even one starting with "--": "--listen --port" sets the address to "--port".
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(a + ": a value is expected");
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--listen") {
            o.server.listenAddress = value();
        } else if (a == "--port") {
            // The range check keeps the number within uint16_t, so the cast cannot wrap.
            o.server.port = uint16_t(parseInteger(a, value(), 0, 65535));
        } else if (a == "--alt-port") {
            o.server.altPort = uint16_t(parseInteger(a, value(), 0, 65535));
        } else if (a == "--no-tls") {
            o.server.tls = false;
        } else if (a == "--cert") {
            o.certFile = value();
        } else if (a == "--key") {
            o.keyFile = value();
        } else if (a == "--base-path") {
            // Normalises to a leading slash and no trailing slash: "sdr/" becomes "/sdr", while
            // "/" and "//" become the empty path.
            std::string p = value();
            while (!p.empty() && p.back() == '/') p.pop_back();
            if (!p.empty() && p[0] != '/') p = "/" + p;
            o.server.basePath = p;
        } else if (a == "--ws") {
            o.server.wsAdvert = value();
        } else if (a == "--io-threads") {
            o.server.ioThreads = int(parseInteger(a, value(), 1, 16));
        } else if (a == "--max-margin") {
            o.hub.maxMargin = int(parseInteger(a, value(), 0, 60));
        } else if (a == "--no-channels") {
            o.hub.channels = false;
        } else if (a == "--real") {
            o.hub.realMode = true;
        } else if (a == "--token") {
            // An empty token is refused. The error message never includes a token's text.
            const std::string& t = value();
            if (t.empty()) throw std::invalid_argument("--token: a token may not be empty");
            o.hub.tokens.push_back(t);
        } else if (a == "--token-file") {
            const std::string& path = value();
            // The file's tokens are appended to any given with --token, in file order.
            std::ifstream in(path);
            if (!in) throw std::invalid_argument("--token-file: cannot read " + path);
            std::string line;
            while (std::getline(in, line)) {
                while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
                if (!line.empty()) o.hub.tokens.push_back(line);
            }
        } else if (a == "--max-users") {
            // Zero is accepted here.
            o.hub.maxUsers = int(parseInteger(a, value(), 0, 10000));
        } else if (a == "--block") {
            o.blocked.push_back(value());
        } else if (a == "--receiver") {
            const std::string& receiver = value();
            // Splits at the first colon, so the serial may itself contain colons. This check
            // rejects a missing colon or an empty serial.
            const auto colon = receiver.find(':');
            if (colon == std::string::npos || colon + 1 >= receiver.size())
                throw std::invalid_argument("--receiver: KIND:SERIAL expected, got \"" + receiver + "\"");
            // Only the first model receiverOfKind returns is used. An empty result is reported as
            // an unknown kind.
            auto models = receiverOfKind(receiver.substr(0, colon), receiver.substr(colon + 1));
            if (models.empty()) throw std::invalid_argument("--receiver: unknown kind \"" + receiver.substr(0, colon) + "\"");
            if (!receiversGiven) o.hub.receivers.clear();
            receiversGiven = true;
            o.hub.receivers.push_back(models.front());
        } else if (a == "--carrier") {
            // Two to four colon-separated fields. An empty field, as in "100e6::5", fails
            // parseNumber. Without a fourth field the tone keeps Carrier's default of 1000 Hz.
            const auto parts = split(value(), ':');
            if (parts.size() < 2 || parts.size() > 4)
                throw std::invalid_argument("--carrier: HZ:DBFS[:DEV[:TONE]] expected");
            Carrier c;
            // Values are only checked for being finite numbers: negative frequencies or deviations
            // pass.
            c.rfHz = parseNumber(a, parts[0]);
            c.dbfs = parseNumber(a, parts[1]);
            if (parts.size() > 2) c.fmDeviationHz = parseNumber(a, parts[2]);
            if (parts.size() > 3) c.fmToneHz = parseNumber(a, parts[3]);
            if (!carriersGiven) o.hub.carriers.clear();
            carriersGiven = true;
            o.hub.carriers.push_back(c);
        } else if (a == "--noise-dbfs") {
            const std::string& v = value();
            // "off" gives minus infinity, which SignalSource turns into a noise RMS of zero
            // through its isfinite check.
            o.hub.noiseDbfs = v == "off" ? -INFINITY : parseNumber(a, v);
        } else if (a == "--packet-frames") {
            o.hub.packetFrames = size_t(parseInteger(a, value(), 256, 65536));
        } else if (a == "--queue-limit-mb") {
            // Megabytes to bytes by a shift of 20: 64 becomes 67108864.
            o.hub.queueLimitBytes = size_t(parseInteger(a, value(), 1, 4096)) << 20;
        } else if (a == "--redirect") {
            // The range check alone would let 303 to 306 through; the explicit test keeps just the
            // four redirect codes.
            const long code = parseInteger(a, value(), 301, 308);
            if (code != 301 && code != 302 && code != 307 && code != 308)
                throw std::invalid_argument("--redirect: 301, 302, 307 or 308 expected");
            o.server.redirectCode = int(code);
        } else if (a == "--http-status") {
            o.server.httpStatus = int(parseInteger(a, value(), 100, 599));
        } else if (a == "--http-body") {
            o.server.httpBody = value();
        } else if (a == "--upgrade-delay") {
            o.server.upgradeDelayMs = int(parseInteger(a, value(), 0, 600000));
        } else if (a == "--fragment") {
            // Up to 1 << 24, that is 16777216 bytes.
            o.server.fragmentBytes = int(parseInteger(a, value(), 0, 1 << 24));
        } else if (a == "--dump-dir") {
            // Only stored here; the directory is not checked.
            o.hub.dumpDir = value();
        } else {
            throw std::invalid_argument("unknown option " + a + " (see --help)");
        }
    }
    // Checked after the loop, so the two may appear in either order, but giving only one of them
    // fails. Addresses given to --block are stored as typed, without validation.
    if (o.certFile.empty() != o.keyFile.empty())
        throw std::invalid_argument("--cert and --key go together");
    return o;
}

}  // namespace quorvan_sim
