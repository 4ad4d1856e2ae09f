/*
 * Runs the encode subcommand. It reads a raw file of little-endian 16-bit values, or 32-bit values
 * with --int32, and cuts it into packets of --frames frames. One StreamEncoder encodes every
 * packet. The ITEMS file gets a format item first, then one packet item per packet. Profile 1
 * takes one value per frame and the others two. --channel switches to channel packets scaled by
 * extra bits and a final shift, and --int32 is allowed only with it. A summary with bits per value
 * goes to standard error.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "args/command_line.h"
#include "commands.h"
#include "help/help_page.h"
#include "stream/item_file.h"
#include "stream/stream_encoder.h"

namespace {

using args::ExitStatus;

// The packet header's rate field is an int32.
constexpr double kMaxRate = 2147483647.0;

struct EncodeOptions {
    std::string rawPath, outPath;
    // resyncEvery 0, meaning no resync packets, is reachable only as the default, because
    // --resync-every takes at least 1.
    long long profile = 0, frames = 16384, shift = 4, resyncEvery = 0, extraBits = 0, finalShift = 0;
    double rate = 2000000, decimation = 1;
    bool escape = false, channel = false, int32Input = false;
};

args::Outcome readEncodeOptions(int argc, char** argv, EncodeOptions& o, std::string& error) {
    const std::vector<args::Option> options = {
        args::text("-o", o.outPath),
        args::whole("--profile", 0LL, 2LL, o.profile),
        args::whole("--frames", 1LL, 65536LL, o.frames),
        args::value("--rate", [&o](const char* v) { return args::readQuantity(v, o.rate) && o.rate >= 1 && o.rate <= kMaxRate; }),
        args::whole("--shift", 0LL, 15LL, o.shift),
        args::whole("--resync-every", 1LL, 1LL << 30, o.resyncEvery),
        args::flag("--escape", o.escape),
        {"--channel", 2, [&o](char** values) {
             o.channel = true;
             return args::readWhole(values[0], 0LL, 15LL, o.extraBits) && args::readWhole(values[1], 0LL, 15LL, o.finalShift);
         }},
        args::number("--decimation", 1, 1e6, o.decimation),
        args::flag("--int32", o.int32Input),
    };
    const args::Outcome outcome = args::parse(argc, argv, options, args::single(o.rawPath, "RAW file"), error);
    if (outcome != args::Outcome::kRun) return outcome;
    if (o.rawPath.empty() || o.outPath.empty()) return args::refuse(error, "RAW and -o ITEMS are required");
    if (o.int32Input && !o.channel) return args::refuse(error, "--int32 needs --channel");
    return outcome;
}

// Profile 1 frames hold one value; the others hold two.
size_t valuesPerFrame(const EncodeOptions& o) { return o.profile == 1 ? 1 : 2; }

// RAW's whole frames as values; false (the reason printed) when there are none.
bool readRawValues(const EncodeOptions& o, std::vector<int32_t>& values) {
    std::ifstream in(o.rawPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quorvan-net encode: cannot open %s\n", o.rawPath.c_str());
        return false;
    }
    const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t width = o.int32Input ? 4 : 2;
    // Rounds down to whole values, then to whole frames. With 10 bytes, 2-byte width and 2 values
    // per frame this gives 5 values and then 4, so trailing bytes are dropped.
    const size_t totalValues = raw.size() / width / valuesPerFrame(o) * valuesPerFrame(o);
    if (totalValues == 0) {
        std::fprintf(stderr, "quorvan-net encode: %s holds no whole frame\n", o.rawPath.c_str());
        return false;
    }
    values.resize(totalValues);
    for (size_t i = 0; i < totalValues; ++i) {
        const uint8_t* p = raw.data() + i * width;
        // Assembles each value little-endian, lowest byte first.
        values[i] = o.int32Input ? static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                                        (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24))
                                 : static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    }
    return true;
}

// The packet that starts at value `start`, the `index`th of the file.
quorvan_net::PacketOptions packetOptions(const EncodeOptions& o, size_t start, size_t index) {
    using namespace quorvan_net;
    PacketOptions p;
    p.sampleRate = static_cast<int32_t>(o.rate);
    // Timestamp in nanoseconds of the packet's first frame. Value 32768 at 2 values per frame is
    // frame 16384, which at 2e6 gives 8192000 ns.
    p.timestamp = static_cast<int64_t>(std::llround(static_cast<double>(start / valuesPerFrame(o)) * 1e9 / o.rate));
    // Packet 0 and every resyncEvery-th packet after it resync.
    p.resync = o.resyncEvery > 0 && index % static_cast<size_t>(o.resyncEvery) == 0;
    p.body = o.escape ? BodyChoice::kEscape : BodyChoice::kAuto;
    // Only profile 2 carries a shift.
    p.shift = o.profile == 2 ? static_cast<int>(o.shift) : 0;
    return p;
}

void encodePacket(quorvan_net::StreamEncoder& encoder, const EncodeOptions& o, const int32_t* values, size_t n,
                  const quorvan_net::PacketOptions& p, std::vector<uint8_t>& packet) {
    using namespace quorvan_net;
    packet.clear();
    if (o.channel) {
        // 16-bit input fills the top of the channel value; 32-bit input is taken as it is.
        std::vector<int32_t> wide(values, values + n);
        if (!o.int32Input) {
            for (auto& v : wide) {
                // Scales by 2^(extraBits+finalShift) and clamps to int32. With both at 15 the
                // scale is 2^30, so 1000 clamps to INT32_MAX.
                const int64_t scaled = static_cast<int64_t>(v) * (int64_t{1} << (o.extraBits + o.finalShift));
                v = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(scaled, INT32_MIN), INT32_MAX));
            }
        }
        encodeChannelPacket(encoder, wide.data(), n, static_cast<int>(o.extraBits), static_cast<int>(o.finalShift), p, packet);
    } else {
        // Narrowing to int16 keeps every value here, because 32-bit input requires --channel and
        // so never reaches this branch.
        std::vector<int16_t> chunk(values, values + n);
        // Profile 2 values are quantized for the shift before encoding.
        if (o.profile == 2) chunk = quantizeForShift(chunk.data(), chunk.size(), static_cast<int>(o.shift));
        encoder.encode(chunk.data(), n, p, packet);
    }
}

}  // namespace

ExitStatus runEncodeCommand(int argc, char** argv) {
    using namespace quorvan_net;
    EncodeOptions o;
    const auto read = [&](std::string& error) { return readEncodeOptions(argc, argv, o, error); };
    if (const auto ended = args::endsHere("encode", help::usage(help::kEncodeHelp), read)) return *ended;
    std::vector<int32_t> values;
    if (!readRawValues(o, values)) return ExitStatus::kFailure;

    std::ofstream outFile(o.outPath, std::ios::binary | std::ios::trunc);
    if (!outFile) {
        std::fprintf(stderr, "quorvan-net encode: cannot write %s\n", o.outPath.c_str());
        return ExitStatus::kFailure;
    }
    ItemFileWriter writer(outFile);
    // The format item must come before any packet; decimation is recorded only for channel
    // streams.
    writer.writeFormat(o.channel ? StreamItem::Kind::kChannelFormat : StreamItem::Kind::kFullBandFormat, o.rate,
                       o.channel ? o.decimation : 1.0);
    StreamEncoder encoder(static_cast<int>(o.profile));
    const size_t perPacket = static_cast<size_t>(o.frames) * valuesPerFrame(o);
    std::vector<uint8_t> packet;
    size_t packets = 0, bytes = 0;
    for (size_t start = 0; start < values.size(); start += perPacket, ++packets) {
        // The last packet takes whatever remains and may be shorter than perPacket.
        const size_t n = std::min(perPacket, values.size() - start);
        encodePacket(encoder, o, values.data() + start, n, packetOptions(o, start, packets), packet);
        writer.writePacket(o.channel ? StreamItem::Kind::kChannelPacket : StreamItem::Kind::kFullBandPacket, packet.data(),
                           packet.size());
        bytes += packet.size();
    }
    // The stream's failure state persists, so this one check after the flush catches a failed
    // write in any packet.
    outFile.flush();
    if (!outFile) {
        std::fprintf(stderr, "quorvan-net encode: writing %s failed\n", o.outPath.c_str());
        return ExitStatus::kFailure;
    }
    // values is never empty here, because readRawValues refuses a file with no whole frame.
    std::fprintf(stderr, "quorvan-net encode: %zu values in %zu packets, %zu bytes (%.2f bits per value)\n",
                 values.size(), packets, bytes, 8.0 * static_cast<double>(bytes) / static_cast<double>(values.size()));
    return ExitStatus::kSuccess;
}
