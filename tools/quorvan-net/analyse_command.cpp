/*
 * Runs the analyse command in one pass: runAnalyseCommand checks the options, loads a raw
 * recording from a file or standard input as 32-bit floats taken two per frame, and averages FFT
 * spectra of fftSize frames each. It then picks the strongest peaks, optionally re-measures each
 * over a band, and prints offset, absolute frequency when a centre is given, and level.
 * AnalyseOptions carries every setting from parsing to printing.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "args/command_line.h"
#include "commands.h"
#include "help/help_page.h"
#include "carrier_scan.h"
#include "protocol/rate_text.h"

namespace {

using args::ExitStatus;

// rate 0 stands for not given and is refused after parsing; hasCentre tells a centre of 0 from
// none.
struct AnalyseOptions {
    std::string path;
    double rate = 0;
    double centre = 0;
    bool hasCentre = false;
    int top = 5;
    int fftSize = 8192;
    int blocks = 64;
    double spacing = 0;
    double band = 0;
};

// n & (n - 1) clears the lowest set bit, so only powers of two give 0: 8192 passes, while 6 & 5 =
// 4 fails.
bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

args::Outcome readAnalyseOptions(int argc, char** argv, AnalyseOptions& o, std::string& error) {
    // --centre takes suffixed quantities such as 100M and sets hasCentre only when one reads;
    // --fft also demands a power of two from 64 to 2^20.
    const std::vector<args::Option> options = {
        args::positive("--rate", o.rate),
        args::value("--centre", [&o](const char* v) { return o.hasCentre = args::readQuantity(v, o.centre); }),
        args::whole("--top", 1, 1000, o.top),
        args::value("--fft", [&o](const char* v) { return args::readWhole(v, 64, 1 << 20, o.fftSize) && isPowerOfTwo(o.fftSize); }),
        args::whole("--blocks", 1, 100000, o.blocks),
        args::value("--spacing", [&o](const char* v) { return args::readQuantity(v, o.spacing) && o.spacing >= 0; }),
        args::positive("--band", o.band),
    };
    // One FILE operand, with - allowed so it can name standard input.
    const args::Outcome outcome = args::parse(argc, argv, options, args::single(o.path, "FILE", true), error);
    if (outcome != args::Outcome::kRun) return outcome;
    if (o.path.empty()) return args::refuse(error, "a FILE is required (- for standard input)");
    if (o.rate <= 0) return args::refuse(error, "--rate is required");
    return outcome;
}

// The whole recording as floats (little-endian hosts: the file's bytes are the floats).
bool readSamples(const std::string& path, std::vector<float>& samples) {
    std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!in) return false;
    float buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, sizeof(float), 8192, in)) > 0) samples.insert(samples.end(), buffer, buffer + n);
    const bool ok = !std::ferror(in);
    if (in != stdin) std::fclose(in);
    return ok;
}

// Column widths pair up: "%10s" plus four spaces spans "%+10.3f kHz", and likewise 14 for MHz and
// 6 for dBFS.
void printPeaks(const std::vector<spectrum::Peak>& peaks, const AnalyseOptions& o) {
    // Headings end where the numbers below them end.
    std::printf("  %10s    ", "offset");
    if (o.hasCentre) std::printf("  %14s    ", "frequency");
    std::printf("  %6s\n", "level");
    for (const spectrum::Peak& p : peaks) {
        std::printf("  %+10.3f kHz", p.offsetHz / 1e3);
        // Centre plus offset in MHz: centre 100M and offset -25 kHz print 99.975000 MHz.
        if (o.hasCentre) std::printf("  %14.6f MHz", (o.centre + p.offsetHz) / 1e6);
        std::printf("  %6.1f dBFS\n", p.dbfs);
    }
}

}  // namespace

ExitStatus runAnalyseCommand(int argc, char** argv) {
    AnalyseOptions o;
    const auto read = [&](std::string& error) { return readAnalyseOptions(argc, argv, o, error); };
    if (const auto ended = args::endsHere("analyse", help::usage(help::kAnalyseHelp), read)) return *ended;
    static_assert(sizeof(float) == 4, "32-bit floats");

    std::vector<float> samples;
    if (!readSamples(o.path, samples)) {
        std::fprintf(stderr, "quorvan-net analyse: cannot read %s\n", o.path.c_str());
        return ExitStatus::kFailure;
    }
    // Two floats per frame; an odd last float is left out.
    const size_t frames = samples.size() / 2;
    const spectrum::Spectrum s = spectrum::averaged(samples.data(), frames, size_t(o.fftSize), size_t(o.blocks));
    if (s.blocks == 0) {
        std::fprintf(stderr, "quorvan-net analyse: %zu frames are fewer than one FFT of %d\n", frames, o.fftSize);
        return ExitStatus::kFailure;
    }
    std::printf("%zu frames at %s: %zu blocks of %d averaged (%.1f Hz bins)\n", frames,
                quorvan_net::rateText(o.rate).c_str(), s.blocks, o.fftSize, o.rate / o.fftSize);
    std::vector<spectrum::Peak> peaks = spectrum::strongestPeaks(s, o.rate, size_t(o.top), o.spacing);
    if (o.band > 0)
        for (spectrum::Peak& p : peaks) p = spectrum::measureBand(s, o.rate, p, o.band);
    printPeaks(peaks, o);
    return ExitStatus::kSuccess;
}
