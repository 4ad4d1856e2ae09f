/*
 * Parses the lines of the --control-stdin channel into Command values, renders them back as text,
 * and joins raw input bytes into lines. Bytes go into a LineSplitter. Each whole line goes to
 * parseLine, which splits it into words and hands the rest of the line to the parser for its first
 * word. The margin and AGC readers are also used for the command-line options, so a value is
 * accepted by the same rule in both places.
 */
#include "stream_command/stream_control.h"

#include <algorithm>
#include <climits>
#include <sstream>
#include <vector>

#include "args/number_text.h"
#include "json_writer.h"
#include "protocol/quality_margins.h"

namespace stream_control {

std::string marginChoices() {
    // Sorts a copy, so the shared table keeps its own order; entries {10, 0} would give "0|10".
    auto margins = quorvan_net::kQualityMargins;
    std::sort(margins.begin(), margins.end());
    std::string text;
    for (int m : margins) text += (text.empty() ? "" : "|") + std::to_string(m);
    return text;
}

bool readMargin(const std::string& text, int& margin) {
    int value = 0;
    // The whole int range is read first so that any integer reaches the membership test; margin is
    // left untouched unless both checks pass.
    if (!args::readWhole(text, INT_MIN, INT_MAX, value) || !quorvan_net::isQualityMargin(value)) return false;
    margin = value;
    return true;
}

bool parseAgc(const std::string& word, int& agc) {
    // Only these four exact words count; "ON" or "yes" fail and leave agc as it was.
    if (word == "on" || word == "1") {
        agc = 1;
    } else if (word == "off" || word == "0") {
        agc = 0;
    } else {
        return false;
    }
    return true;
}

namespace {

std::vector<std::string> words(const std::string& line) {
    // Extraction by >> treats any run of spaces or tabs as one separator and drops leading and
    // trailing blanks.
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool fail(std::string& error, const std::string& text) {
    error = text;
    return false;
}

bool parseTune(const std::vector<std::string>& w, Command& c, std::string& error) {
    if (w.size() != 2) return fail(error, "usage: tune HZ");
    if (!args::readPositive(w[1], c.frequency)) return fail(error, "tune: not a frequency: " + w[1]);
    c.kind = Command::Kind::kTune;
    return true;
}

bool parseGains(const std::vector<std::string>& w, Command& c, std::string& error) {
    if (w.size() != 4) return fail(error, "usage: gains LNA GRDB on|off");
    if (!args::readWhole(w[1], 0, kMaxGainSetting, c.gains.lnaState))
        return fail(error, "gains: not an LNA state: " + w[1]);
    if (!args::readWhole(w[2], 0, kMaxGainSetting, c.gains.gainReduction))
        return fail(error, "gains: not a gain reduction: " + w[2]);
    if (!parseAgc(w[3], c.gains.agc)) return fail(error, "gains: AGC is on or off, not " + w[3]);
    // kind is set only after every argument passed, so a refused line leaves kind at kNone even
    // when some fields were filled.
    c.kind = Command::Kind::kGains;
    return true;
}

bool parseMargin(const std::vector<std::string>& w, Command& c, std::string& error) {
    if (w.size() != 2) return fail(error, "usage: margin " + marginChoices());
    if (!readMargin(w[1], c.margin)) return fail(error, "margin: one of " + marginChoices() + ", not " + w[1]);
    c.kind = Command::Kind::kMargin;
    return true;
}

bool parseWord(const std::vector<std::string>& w, Command::Kind kind, Command& c, std::string& error) {
    if (w.size() != 1) return fail(error, w[0] + " takes no arguments");
    c.kind = kind;
    return true;
}

}  // namespace

bool parseLine(const std::string& line, Command& command, std::string& error) {
    // Reset first, so fields from an earlier line never leak into this one; error is written only
    // on failure.
    command = Command{};
    const std::vector<std::string> w = words(line);
    // w is non-empty here, so w[0][0] exists; only the first word is checked, so "# note" and
    // "#note" are ignored, while a later '#' is just an argument.
    if (w.empty() || w[0][0] == '#') return true;
    if (w[0] == "tune") return parseTune(w, command, error);
    if (w[0] == "gains") return parseGains(w, command, error);
    if (w[0] == "margin") return parseMargin(w, command, error);
    if (w[0] == "take") return parseWord(w, Command::Kind::kTake, command, error);
    if (w[0] == "stop") return parseWord(w, Command::Kind::kStop, command, error);
    return fail(error, "unknown command: " + w[0] + " (tune, gains, margin, take, stop)");
}

std::string describe(const Command& command) {
    switch (command.kind) {
    // The shortest text that reads back as the same frequency.
    case Command::Kind::kTune: return "tune " + tool_json::number(command.frequency);
    case Command::Kind::kGains:
        return "gains " + std::to_string(command.gains.lnaState) + " " + std::to_string(command.gains.gainReduction) +
               (command.gains.agc ? " on" : " off");
    case Command::Kind::kMargin: return "margin " + std::to_string(command.margin);
    case Command::Kind::kTake: return "take";
    case Command::Kind::kStop: return "stop";
    // kNone, from a blank or comment line, has no text.
    default: return "";
    }
}

bool LineSplitter::next(std::string& line) {
    // Example: pending "tune 1\r\nta" yields "tune 1" and keeps "ta" until more bytes arrive.
    const size_t end = pending_.find('\n');
    if (end == std::string::npos) return false;
    line = pending_.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pending_.erase(0, end + 1);
    return true;
}

bool LineSplitter::rest(std::string& line) {
    if (pending_.empty()) return false;
    line.swap(pending_);
    pending_.clear();
    return true;
}

}  // namespace stream_control
