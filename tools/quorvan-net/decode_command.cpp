#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "commands.h"
#include "stream/item_file.h"
#include "stream/stream_pipeline.h"
#include "stream/vector_kernel.h"
#include "stream_command_support.h"

namespace {

int decodeUsage(std::FILE* out, int status) {
    std::fprintf(out,
                 "usage: quorvan-net decode ITEMS [-o OUT] [--log LOG] [--kernel scalar|avx2|avx512]\n"
                 "  Decodes a stream item file as the client's stream thread would.\n"
                 "  OUT  delivered frames as interleaved little-endian float32 I, Q (default: standard output)\n"
                 "  LOG  one line per record: format, delivered F, failed [REASON] or ignored\n"
                 "  --kernel  the decoding kernel (default: the best this processor has); --scalar is\n"
                 "            --kernel scalar\n"
                 "  A truncated or unknown record stops with exit status 2.\n");
    return status;
}

const char* outcomeWord(quorvan_net::StreamPipeline::Outcome o) {
    using O = quorvan_net::StreamPipeline::Outcome;
    switch (o) {
    case O::kFormat: return "format";
    case O::kDelivered: return "delivered";
    case O::kFailed: return "failed";
    default: return "ignored";
    }
}

}  // namespace

int runDecodeCommand(int argc, char** argv) {
    using namespace quorvan_net;
    std::string itemsPath, outPath, logPath;
    const char* kernel = nullptr;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) return decodeUsage(stdout, 0);
        if (!std::strcmp(arg, "-o") && i + 1 < argc) {
            outPath = argv[++i];
        } else if (!std::strcmp(arg, "--log") && i + 1 < argc) {
            logPath = argv[++i];
        } else if (!std::strcmp(arg, "--kernel") && i + 1 < argc) {
            kernel = argv[++i];
        } else if (!std::strcmp(arg, "--scalar")) {
            kernel = "scalar";
        } else if (arg[0] != '-' && itemsPath.empty()) {
            itemsPath = arg;
        } else {
            return decodeUsage(stderr, stream_command::kUsageError);
        }
    }
    if (itemsPath.empty()) return decodeUsage(stderr, stream_command::kUsageError);
    if (kernel) {
        const KernelChoice choice = chooseVectorKernel(kernel);
        if (choice == KernelChoice::kUnknownName) {
            std::fprintf(stderr, "quorvan-net decode: unknown kernel %s (choose from %s)\n", kernel, kVectorKernelChoices);
            return decodeUsage(stderr, stream_command::kUsageError);
        }
        if (choice == KernelChoice::kNotSupported) {
            std::fprintf(stderr, "quorvan-net decode: this processor has no %s kernel (best here: %s)\n", kernel,
                         vectorKernelChoiceName(supportedVectorKernel()));
            return decodeUsage(stderr, stream_command::kUsageError);
        }
    }

    std::ifstream in(itemsPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quorvan-net decode: cannot open %s\n", itemsPath.c_str());
        return 1;
    }
    std::FILE* out = stdout;
    if (!outPath.empty() && !(out = std::fopen(outPath.c_str(), "wb"))) {
        std::fprintf(stderr, "quorvan-net decode: cannot write %s\n", outPath.c_str());
        return 1;
    }
    std::FILE* log = nullptr;
    if (!logPath.empty() && !(log = std::fopen(logPath.c_str(), "wb"))) {
        std::fprintf(stderr, "quorvan-net decode: cannot write %s\n", logPath.c_str());
        if (out != stdout) std::fclose(out);
        return 1;
    }

    bool writeFailed = false;
    std::atomic<uint8_t> fresh{0}, stop{0};
    StreamPipeline pipeline(
        [&](const float* samples, int frames) {
            if (!stream_command::writeFloatsLe(out, samples, 2 * static_cast<size_t>(frames))) {
                writeFailed = true;
                stop.store(1);
            }
        },
        fresh, stop);

    size_t records = 0, failures = 0;
    uint64_t frames = 0;
    int status = 0;
    StreamItem item;
    ItemFileReader reader(in);
    for (;;) {
        const ItemFileReader::Status s = reader.next(item);
        if (s == ItemFileReader::Status::kEnd) break;
        if (s == ItemFileReader::Status::kError) {
            std::fprintf(stderr, "quorvan-net decode: %s\n", reader.error().c_str());
            status = 2;
            break;
        }
        ++records;
        const StreamPipeline::Result r = pipeline.handle(item);
        frames += r.frames;
        failures += r.outcome == StreamPipeline::Outcome::kFailed;
        if (log) {
            if (r.outcome == StreamPipeline::Outcome::kDelivered)
                std::fprintf(log, "delivered %zu\n", r.frames);
            else if (r.outcome == StreamPipeline::Outcome::kFailed && !r.reason.empty())
                std::fprintf(log, "failed %s\n", r.reason.c_str());
            else
                std::fprintf(log, "%s\n", outcomeWord(r.outcome));
        }
        if (writeFailed) {
            std::fprintf(stderr, "quorvan-net decode: writing the samples failed\n");
            status = 1;
            break;
        }
    }
    if (log && std::fclose(log) != 0) status = status ? status : 1;
    if (out != stdout && std::fclose(out) != 0) status = status ? status : 1;
    if (out == stdout) std::fflush(stdout);
    if (status == 0)
        std::fprintf(stderr, "quorvan-net decode: %zu records, %llu frames delivered, %zu failed (%s)\n", records,
                     static_cast<unsigned long long>(frames), failures, vectorKernelName(activeVectorKernel()));
    return status;
}
