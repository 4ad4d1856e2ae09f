/*
 * Runs the generate command, which writes a synthetic test signal to a file as raw little-endian
 * int16 values. Options are parsed into GenerateOptions, and args::endsHere may end the command at
 * once for help or a usage error. Any --tone values then replace the recipe's tones, and the seed
 * is copied in. The signal is made in blocks of 65536 frames. Each block comes from a copy of the
 * recipe whose seed and tone phases are moved on by the frames already written, and it is
 * converted to bytes and written before the next one is made.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "args/command_line.h"
#include "commands.h"
#include "help/help_page.h"
#include "stream/test_signal.h"

namespace {

using args::ExitStatus;

struct GenerateOptions {
    std::string outPath;
    long long frames = 1 << 20, seed = 1;
    bool real = false;
    quorvan_net::SignalSpec recipe;
    std::vector<quorvan_net::ToneSpec> tones;
};

// "FREQ:AMP".
bool readTone(const std::string& text, quorvan_net::ToneSpec& tone) {
    // Splits at the first colon only, so "0.1:0.5" gives frequency 0.1 and amplitude 0.5. Text
    // with no colon fails, as does a frequency outside -0.5 to 0.5 or an amplitude outside 0 to
    // 10.
    const size_t colon = text.find(':');
    return colon != std::string::npos && args::readNumber(text.substr(0, colon), -0.5, 0.5, tone.frequency) &&
           args::readNumber(text.substr(colon + 1), 0, 10, tone.amplitude);
}

args::Outcome readGenerateOptions(int argc, char** argv, GenerateOptions& o, std::string& error) {
    const std::vector<args::Option> options = {
        args::text("-o", o.outPath),
        args::whole("--frames", 1LL, 1LL << 31, o.frames),
        args::whole("--seed", 0LL, 1LL << 62, o.seed),
        args::number("--noise", 0, 10, o.recipe.noiseAmplitude),
        args::value("--tone",
                    [&o](const char* v) {
                        // The tone is added before it is read, so readTone fills it in place. Its
                        // result is the callback's result, so a bad --tone reaches the parser as
                        // false.
                        o.tones.emplace_back();
                        return readTone(v, o.tones.back());
                    }),
        args::flag("--real", o.real),
    };
    const args::Outcome outcome = args::parse(argc, argv, options, {}, error);
    // -o is checked only when parsing says to run, so --help works without it.
    if (outcome == args::Outcome::kRun && o.outPath.empty()) return args::refuse(error, "-o RAW is required");
    return outcome;
}

}  // namespace

ExitStatus runGenerateCommand(int argc, char** argv) {
    using namespace quorvan_net;
    GenerateOptions o;
    const auto read = [&](std::string& error) { return readGenerateOptions(argc, argv, o, error); };
    if (const auto ended = args::endsHere("generate", help::usage(help::kGenerateHelp), read)) return *ended;
    SignalSpec& recipe = o.recipe;
    // Without any --tone, the recipe keeps the tones it already has.
    if (!o.tones.empty()) recipe.tones = o.tones;
    recipe.seed = static_cast<uint64_t>(o.seed);

    std::FILE* out = std::fopen(o.outPath.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "quorvan-net generate: cannot write %s\n", o.outPath.c_str());
        return ExitStatus::kFailure;
    }
    // In blocks, so that long signals need little memory; each block continues the phase.
    const size_t block = 1 << 16;
    bool ok = true;
    std::vector<uint8_t> bytes;
    // The loop ends after the last block or at the first failed write. For 100000 frames, the
    // blocks hold 65536 and then 34464 frames.
    for (size_t done = 0; done < static_cast<size_t>(o.frames) && ok; done += block) {
        const size_t n = std::min(block, static_cast<size_t>(o.frames) - done);
        SignalSpec part = recipe;
        // Each block gets its own seed: the recipe's seed plus the frames before it. With seed 1,
        // the block starting at 65536 uses seed 65537.
        part.seed = recipe.seed + done;
        // Moving each phase on by frequency times the frames already made lets a tone continue
        // across the block edge. At 0.1 cycles per sample, after 65536 frames the phase grows by
        // 6553.6.
        for (auto& t : part.tones) t.phase += t.frequency * static_cast<double>(done);
        const std::vector<int16_t> values = o.real ? makeRealSignal(part, n) : makeIqSignal(part, n);
        bytes.resize(values.size() * 2);
        for (size_t i = 0; i < values.size(); ++i) {
            // The low byte goes first, then the high byte. The cast to uint16_t makes the shift
            // work on the two's-complement bits, so -2 is written as 0xFE, 0xFF.
            bytes[2 * i] = static_cast<uint8_t>(values[i]);
            bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(values[i]) >> 8);
        }
        ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    }
    // A failed close also fails the command, since buffered data may only reach the file when it
    // is closed.
    if (std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "quorvan-net generate: writing %s failed\n", o.outPath.c_str());
        return ExitStatus::kFailure;
    }
    return ExitStatus::kSuccess;
}
