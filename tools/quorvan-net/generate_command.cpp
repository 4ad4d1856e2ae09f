#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "stream/test_signal.h"
#include "stream_command_support.h"

namespace {

int generateUsage(std::FILE* out, int status) {
    std::fprintf(out,
                 "usage: quorvan-net generate -o RAW [--frames N] [--tone FREQ:AMP]... [--noise AMP] [--seed S] [--real]\n"
                 "  Writes a test signal as raw little-endian int16: I, Q interleaved, or one sequence with --real.\n"
                 "  FREQ in cycles per sample (-0.5..0.5), AMP and the noise's standard deviation at full scale 1.0.\n"
                 "  Without --tone: three tones at 0.0123, -0.1711 and 0.3137 with noise 0.001.\n");
    return status;
}

}  // namespace

int runGenerateCommand(int argc, char** argv) {
    using namespace quorvan_net;
    std::string outPath;
    long long frames = 1 << 20, seed = 1;
    bool real = false;
    SignalSpec recipe;
    std::vector<ToneSpec> tones;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) return generateUsage(stdout, 0);
        if (!std::strcmp(arg, "-o") && hasValue) {
            outPath = argv[++i];
        } else if (!std::strcmp(arg, "--frames") && hasValue) {
            ok = stream_command::parseLong(argv[++i], 1, 1LL << 31, frames);
        } else if (!std::strcmp(arg, "--seed") && hasValue) {
            ok = stream_command::parseLong(argv[++i], 0, 1LL << 62, seed);
        } else if (!std::strcmp(arg, "--noise") && hasValue) {
            ok = stream_command::parseDouble(argv[++i], 0, 10, recipe.noiseAmplitude);
        } else if (!std::strcmp(arg, "--tone") && hasValue) {
            const std::string text = argv[++i];
            const size_t colon = text.find(':');
            ToneSpec t{};
            ok = colon != std::string::npos &&
                 stream_command::parseDouble(text.substr(0, colon).c_str(), -0.5, 0.5, t.frequency) &&
                 stream_command::parseDouble(text.substr(colon + 1).c_str(), 0, 10, t.amplitude);
            tones.push_back(t);
        } else if (!std::strcmp(arg, "--real")) {
            real = true;
        } else {
            ok = false;
        }
        if (!ok) return generateUsage(stderr, stream_command::kUsageError);
    }
    if (outPath.empty()) return generateUsage(stderr, stream_command::kUsageError);
    if (!tones.empty()) recipe.tones = tones;
    recipe.seed = static_cast<uint64_t>(seed);

    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    if (!out) {
        std::fprintf(stderr, "quorvan-net generate: cannot write %s\n", outPath.c_str());
        return 1;
    }
    // In blocks, so that long signals need little memory; each block continues the phase.
    const size_t block = 1 << 16;
    bool ok = true;
    std::vector<uint8_t> bytes;
    for (size_t done = 0; done < static_cast<size_t>(frames) && ok; done += block) {
        const size_t n = std::min(block, static_cast<size_t>(frames) - done);
        SignalSpec part = recipe;
        part.seed = recipe.seed + done;
        for (auto& t : part.tones) t.phase += t.frequency * static_cast<double>(done);
        const std::vector<int16_t> values = real ? makeRealSignal(part, n) : makeIqSignal(part, n);
        bytes.resize(values.size() * 2);
        for (size_t i = 0; i < values.size(); ++i) {
            bytes[2 * i] = static_cast<uint8_t>(values[i]);
            bytes[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(values[i]) >> 8);
        }
        ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    }
    if (std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "quorvan-net generate: writing %s failed\n", outPath.c_str());
        return 1;
    }
    return 0;
}
