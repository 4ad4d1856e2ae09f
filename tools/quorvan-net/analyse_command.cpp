#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "quantity_text.h"
#include "carrier_scan.h"
#include "protocol/rate_text.h"

namespace {

constexpr int kUsageError = 2;

int analyseUsage(std::FILE* out, int status) {
    std::fprintf(out,
                 "usage: quorvan-net analyse FILE --rate R [--centre HZ] [--top N] [--fft N] [--blocks N]\n"
                 "                           [--spacing HZ] [--band HZ]\n"
                 "  The strongest carriers in interleaved little-endian float32 I/Q (FILE or - for\n"
                 "  standard input): an averaged, Blackman-Harris windowed FFT of up to N blocks spread\n"
                 "  over the recording. Prints each peak's offset from the centre (and its frequency\n"
                 "  with --centre) and its level in dBFS.\n"
                 "  --top N       peaks to print (default 5)\n"
                 "  --fft N       FFT size, a power of two from 64 to 1048576 (default 8192)\n"
                 "  --blocks N    blocks averaged at most (default 64)\n"
                 "  --spacing HZ  least distance between two peaks (default: the window's main lobe)\n"
                 "  --band HZ     measure each carrier as the power within HZ around its centre, for\n"
                 "                modulated carriers (default: a single line)\n");
    return status;
}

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

bool isPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// false for a usage error.
bool parseAnalyseOptions(int argc, char** argv, AnalyseOptions& o) {
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (arg == "--rate" && hasValue) {
            ok = tool_text::parseQuantity(argv[++i], o.rate) && o.rate > 0;
        } else if (arg == "--centre" && hasValue) {
            ok = tool_text::parseQuantity(argv[++i], o.centre);
            o.hasCentre = true;
        } else if (arg == "--top" && hasValue) {
            ok = tool_text::parseInt(argv[++i], 1, 1000, o.top);
        } else if (arg == "--fft" && hasValue) {
            ok = tool_text::parseInt(argv[++i], 64, 1 << 20, o.fftSize) && isPowerOfTwo(o.fftSize);
        } else if (arg == "--blocks" && hasValue) {
            ok = tool_text::parseInt(argv[++i], 1, 100000, o.blocks);
        } else if (arg == "--spacing" && hasValue) {
            ok = tool_text::parseQuantity(argv[++i], o.spacing) && o.spacing >= 0;
        } else if (arg == "--band" && hasValue) {
            ok = tool_text::parseQuantity(argv[++i], o.band) && o.band > 0;
        } else if ((arg == "-" || arg[0] != '-') && o.path.empty()) {
            o.path = arg;
        } else {
            ok = false;
        }
        if (!ok) return false;
    }
    return !o.path.empty() && o.rate > 0;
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

void printPeaks(const std::vector<spectrum::Peak>& peaks, const AnalyseOptions& o) {
    // Headings end where the numbers below them end.
    std::printf("  %10s    ", "offset");
    if (o.hasCentre) std::printf("  %14s    ", "frequency");
    std::printf("  %6s\n", "level");
    for (const spectrum::Peak& p : peaks) {
        std::printf("  %+10.3f kHz", p.offsetHz / 1e3);
        if (o.hasCentre) std::printf("  %14.6f MHz", (o.centre + p.offsetHz) / 1e6);
        std::printf("  %6.1f dBFS\n", p.dbfs);
    }
}

}  // namespace

int runAnalyseCommand(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) return analyseUsage(stdout, 0);
    AnalyseOptions o;
    if (!parseAnalyseOptions(argc, argv, o)) return analyseUsage(stderr, kUsageError);
    static_assert(sizeof(float) == 4, "32-bit floats");

    std::vector<float> samples;
    if (!readSamples(o.path, samples)) {
        std::fprintf(stderr, "quorvan-net analyse: cannot read %s\n", o.path.c_str());
        return 1;
    }
    const size_t frames = samples.size() / 2;
    const spectrum::Spectrum s = spectrum::averaged(samples.data(), frames, size_t(o.fftSize), size_t(o.blocks));
    if (s.blocks == 0) {
        std::fprintf(stderr, "quorvan-net analyse: %zu frames are fewer than one FFT of %d\n", frames, o.fftSize);
        return 1;
    }
    std::printf("%zu frames at %s: %zu blocks of %d averaged (%.1f Hz bins)\n", frames,
                quorvan_net::rateText(o.rate).c_str(), s.blocks, o.fftSize, o.rate / o.fftSize);
    std::vector<spectrum::Peak> peaks = spectrum::strongestPeaks(s, o.rate, size_t(o.top), o.spacing);
    if (o.band > 0)
        for (spectrum::Peak& p : peaks) p = spectrum::measureBand(s, o.rate, p, o.band);
    printPeaks(peaks, o);
    return 0;
}
