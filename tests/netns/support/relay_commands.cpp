/*
 * Parses one relay command line: splits it on whitespace, takes "stats" or "quit" alone, else an
 * optional direction word followed by "clear" or KEY VALUE pairs. The pairs fill an
 * ImpairmentChange of optional fields, and applyTo copies only the filled ones onto a path's
 * Impairment, so unnamed settings keep their values. Any bad pair fails the whole line, and the
 * error text names it.
 */
#include "relay_commands.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace netns_test {

namespace {

bool refuse(std::string& error, const std::string& why) {
    error = why;
    return false;
}

bool parseNumber(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The whole text must be the number; NaN fails value >= 0 and infinity fails the upper bound,
    // so only finite non-negative values pass.
    return end == text.c_str() + text.size() && value >= 0 && value < 1e12;
}

bool parsePercent(const std::string& text, std::optional<double>& into) {
    double value = 0;
    if (!parseNumber(text, value) || value > 100) return false;
    into = value;
    return true;
}

bool parseMs(const std::string& text, std::optional<double>& into) {
    double value = 0;
    if (!parseNumber(text, value) || value > 600000) return false;
    into = value;
    return true;
}

bool parseOnOff(const std::string& text, std::optional<bool>& into) {
    if (text != "on" && text != "off") return false;
    into = text == "on";
    return true;
}

bool parseRateSetting(const std::string& text, std::optional<double>& into) {
    double value = 0;
    // "off" is the only way to 0, meaning no limit, since "0bit" fails value <= 0.
    if (text == "off") {
        into = 0.0;
        return true;
    }
    if (!parseRate(text, value) || value <= 0) return false;
    into = value;
    return true;
}

// One KEY VALUE pair into the change.
bool parsePair(const std::string& key, const std::string& value, ImpairmentChange& change) {
    if (key == "delay") return parseMs(value, change.delayMs);
    if (key == "jitter") return parseMs(value, change.jitterMs);
    if (key == "queue") return parseMs(value, change.queueMs);
    if (key == "loss") return parsePercent(value, change.lossPercent);
    if (key == "reorder") return parsePercent(value, change.reorderPercent);
    if (key == "rate") return parseRateSetting(value, change.rateBitsPerSecond);
    if (key == "blackhole") return parseOnOff(value, change.blackhole);
    return false;
}

bool parseChange(const std::vector<std::string>& words, size_t from, ImpairmentChange& change, std::string& error) {
    if (from == words.size()) return refuse(error, "nothing to change");
    if (words.size() == from + 1 && words[from] == "clear") {
        change.clear = true;
        return true;
    }
    // An odd count after the direction means a key without value; e.g. "up delay 50 loss" is
    // refused, naming 'loss'.
    if ((words.size() - from) % 2 != 0) return refuse(error, "'" + words.back() + "' has no value");
    for (size_t i = from; i < words.size(); i += 2)
        if (!parsePair(words[i], words[i + 1], change))
            return refuse(error, "bad setting '" + words[i] + " " + words[i + 1] + "'");
    return true;
}

}  // namespace

void ImpairmentChange::applyTo(Impairment& impairment) const {
    // clear resets every setting to Impairment's defaults, including the 100 ms queue; parsing
    // never sets clear together with other fields.
    if (clear) impairment = Impairment{};
    if (delayMs) impairment.delayMs = *delayMs;
    if (jitterMs) impairment.jitterMs = *jitterMs;
    if (lossPercent) impairment.lossPercent = *lossPercent;
    if (reorderPercent) impairment.reorderPercent = *reorderPercent;
    if (rateBitsPerSecond) impairment.rateBitsPerSecond = *rateBitsPerSecond;
    if (queueMs) impairment.queueMs = *queueMs;
    if (blackhole) impairment.blackhole = *blackhole;
}

bool parseRate(const std::string& text, double& bitsPerSecond) {
    // "bit" comes last because every other unit also ends in it. Example: "2.5mbit" matches "mbit"
    // and gives 2.5e6; a bare "mbit" is too short for its own suffix, falls to "bit", and fails on
    // the number "m".
    static const std::pair<const char*, double> kUnits[] = {{"gbit", 1e9}, {"mbit", 1e6}, {"kbit", 1e3}, {"bit", 1}};
    for (const auto& [unit, scale] : kUnits) {
        const std::string suffix = unit;
        if (text.size() <= suffix.size() || text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
        double value = 0;
        if (!parseNumber(text.substr(0, text.size() - suffix.size()), value)) return false;
        bitsPerSecond = value * scale;
        return true;
    }
    return false;
}

bool parseRelayCommand(const std::string& line, RelayCommand& command, std::string& error) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    // Reset first so that no field of an earlier command survives, even when parsing fails.
    command = RelayCommand{};
    if (words.empty()) return refuse(error, "empty line");
    // "stats" with another word falls through and fails as a bad setting; "up" alone reaches
    // parseChange and is refused as nothing to change.
    if (words.size() == 1 && (words[0] == "stats" || words[0] == "quit")) {
        command.kind = words[0] == "stats" ? RelayCommand::Kind::kStats : RelayCommand::Kind::kQuit;
        return true;
    }
    size_t from = 0;
    if (words[0] == "up" || words[0] == "down") {
        command.up = words[0] == "up";
        command.down = !command.up;
        from = 1;
    }
    return parseChange(words, from, command.change, error);
}

}  // namespace netns_test
