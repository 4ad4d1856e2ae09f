#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "stream/item_file.h"
#include "stream/stream_encoder.h"
#include "stream_command_support.h"

namespace {

int encodeUsage(std::FILE* out, int status) {
    std::fprintf(out,
                 "usage: quorvan-net encode RAW -o ITEMS [options]\n"
                 "  Encodes raw little-endian samples into a stream item file (a format record, then packets).\n"
                 "  RAW holds int16 values: I, Q interleaved for profiles 0 and 2, one sequence for profile 1.\n"
                 "options:\n"
                 "  --profile P        0 lossless IQ (default), 1 real values, 2 scaled IQ\n"
                 "  --frames N         frames per packet (default 16384, at most 65536)\n"
                 "  --rate R           sample rate in samples per second (default 2000000)\n"
                 "  --shift S          profile 2: drop S low bits, 0..15 (default 4)\n"
                 "  --resync-every N   a resynchronisation point every N packets (default: first only)\n"
                 "  --escape           raw bodies instead of Rice codes\n"
                 "  --channel E L      narrow-channel packets with E extra bits and final shift L (0..15)\n"
                 "  --decimation D     channel format's decimation (default 1)\n"
                 "  --int32            RAW holds int32 channel values (with --channel)\n");
    return status;
}

}  // namespace

int runEncodeCommand(int argc, char** argv) {
    using namespace quorvan_net;
    using stream_command::kUsageError;
    std::string rawPath, outPath;
    long long profile = 0, frames = 16384, shift = 4, resyncEvery = 0, extraBits = 0, finalShift = 0;
    double rate = 2000000, decimation = 1;
    bool escape = false, channel = false, int32Input = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        const bool hasValue = i + 1 < argc;
        bool ok = true;
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) return encodeUsage(stdout, 0);
        if (!std::strcmp(arg, "-o") && hasValue) {
            outPath = argv[++i];
        } else if (!std::strcmp(arg, "--profile") && hasValue) {
            ok = stream_command::parseLong(argv[++i], 0, 2, profile);
        } else if (!std::strcmp(arg, "--frames") && hasValue) {
            ok = stream_command::parseLong(argv[++i], 1, 65536, frames);
        } else if (!std::strcmp(arg, "--rate") && hasValue) {
            ok = stream_command::parseDouble(argv[++i], 1, 2147483647.0, rate);
        } else if (!std::strcmp(arg, "--shift") && hasValue) {
            ok = stream_command::parseLong(argv[++i], 0, 15, shift);
        } else if (!std::strcmp(arg, "--resync-every") && hasValue) {
            ok = stream_command::parseLong(argv[++i], 1, 1LL << 30, resyncEvery);
        } else if (!std::strcmp(arg, "--escape")) {
            escape = true;
        } else if (!std::strcmp(arg, "--channel") && i + 2 < argc) {
            channel = true;
            ok = stream_command::parseLong(argv[i + 1], 0, 15, extraBits) &&
                 stream_command::parseLong(argv[i + 2], 0, 15, finalShift);
            i += 2;
        } else if (!std::strcmp(arg, "--decimation") && hasValue) {
            ok = stream_command::parseDouble(argv[++i], 1, 1e6, decimation);
        } else if (!std::strcmp(arg, "--int32")) {
            int32Input = true;
        } else if (arg[0] != '-' && rawPath.empty()) {
            rawPath = arg;
        } else {
            ok = false;
        }
        if (!ok) return encodeUsage(stderr, kUsageError);
    }
    if (rawPath.empty() || outPath.empty() || (int32Input && !channel)) return encodeUsage(stderr, kUsageError);

    std::ifstream in(rawPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quorvan-net encode: cannot open %s\n", rawPath.c_str());
        return 1;
    }
    const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t width = int32Input ? 4 : 2;
    const size_t valuesPerFrame = profile == 1 ? 1 : 2;
    const size_t totalValues = raw.size() / width / valuesPerFrame * valuesPerFrame;
    if (totalValues == 0) {
        std::fprintf(stderr, "quorvan-net encode: %s holds no whole frame\n", rawPath.c_str());
        return 1;
    }
    std::vector<int32_t> values(totalValues);
    for (size_t i = 0; i < totalValues; ++i) {
        const uint8_t* p = raw.data() + i * width;
        values[i] = int32Input ? static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                                      (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24))
                               : static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    }

    std::ofstream outFile(outPath, std::ios::binary | std::ios::trunc);
    if (!outFile) {
        std::fprintf(stderr, "quorvan-net encode: cannot write %s\n", outPath.c_str());
        return 1;
    }
    ItemFileWriter writer(outFile);
    writer.writeFormat(channel ? StreamItem::Kind::kChannelFormat : StreamItem::Kind::kFullBandFormat, rate,
                       channel ? decimation : 1.0);

    StreamEncoder encoder(static_cast<int>(profile));
    const size_t perPacket = static_cast<size_t>(frames) * valuesPerFrame;
    std::vector<int16_t> chunk;
    std::vector<uint8_t> packet;
    size_t packets = 0, bytes = 0;
    for (size_t start = 0; start < totalValues; start += perPacket, ++packets) {
        const size_t n = std::min(perPacket, totalValues - start);
        PacketOptions o;
        o.sampleRate = static_cast<int32_t>(rate);
        o.timestamp = static_cast<int64_t>(std::llround(static_cast<double>(start / valuesPerFrame) * 1e9 / rate));
        o.resync = resyncEvery > 0 && packets % static_cast<size_t>(resyncEvery) == 0;
        o.body = escape ? BodyChoice::kEscape : BodyChoice::kAuto;
        o.shift = profile == 2 ? static_cast<int>(shift) : 0;
        packet.clear();
        if (channel) {
            // 16-bit input fills the top of the channel value; 32-bit input is taken as it is.
            std::vector<int32_t> wide(values.begin() + static_cast<long>(start), values.begin() + static_cast<long>(start + n));
            if (!int32Input) {
                for (auto& v : wide) {
                    const int64_t scaled = static_cast<int64_t>(v) * (int64_t{1} << (extraBits + finalShift));
                    v = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(scaled, INT32_MIN), INT32_MAX));
                }
            }
            encodeChannelPacket(encoder, wide.data(), n, static_cast<int>(extraBits), static_cast<int>(finalShift), o, packet);
        } else {
            chunk.assign(values.begin() + static_cast<long>(start), values.begin() + static_cast<long>(start + n));
            if (profile == 2) chunk = quantizeForShift(chunk.data(), chunk.size(), static_cast<int>(shift));
            encoder.encode(chunk.data(), n, o, packet);
        }
        writer.writePacket(channel ? StreamItem::Kind::kChannelPacket : StreamItem::Kind::kFullBandPacket, packet.data(), packet.size());
        bytes += packet.size();
    }
    outFile.flush();
    if (!outFile) {
        std::fprintf(stderr, "quorvan-net encode: writing %s failed\n", outPath.c_str());
        return 1;
    }
    std::fprintf(stderr, "quorvan-net encode: %zu values in %zu packets, %zu bytes (%.2f bits per value)\n", totalValues,
                 packets, bytes, 8.0 * static_cast<double>(bytes) / static_cast<double>(totalValues));
    return 0;
}
