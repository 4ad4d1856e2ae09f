/*
 * Runs the decode subcommand. It reads an item file, passes each item through a StreamPipeline,
 * and writes the delivered I/Q, converted to the chosen sample format, to -o or standard output.
 * Options and the kernel are checked first. The item file, the output and the optional log then
 * open in that order, and the log's failure closes the output already opened. Each item adds one
 * line to the log. Reading stops at the file's end, a damaged item or a failed write; the summary
 * on standard error appears only on success.
 */
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "args/command_line.h"
#include "commands.h"
#include "help/help_page.h"
#include "stream/item_file.h"
#include "stream/stream_pipeline.h"
#include "stream/vector_kernel.h"
#include "sample_format.h"
#include "sample_format_option.h"

namespace {

using args::ExitStatus;

struct DecodeOptions {
    std::string itemsPath, outPath, logPath, kernel;
    sample_format::Format format = sample_format::Format::kCf32;
};

// The kernel asked for, which this processor must have; false with the reason.
bool chooseKernel(const std::string& kernel, std::string& error) {
    using namespace quorvan_net;
    // The name is looked up before support is tested, so a misspelt name is reported as unknown
    // rather than as unsupported.
    const KernelChoice choice = chooseVectorKernel(kernel.c_str());
    if (choice == KernelChoice::kUnknownName) {
        error = "unknown kernel " + kernel + " (choose from " + kVectorKernelChoices + ")";
        return false;
    }
    if (choice == KernelChoice::kNotSupported) {
        error = "this processor has no " + kernel + " kernel (best here: " +
                vectorKernelChoiceName(supportedVectorKernel()) + ")";
        return false;
    }
    return true;
}

args::Outcome readDecodeOptions(int argc, char** argv, DecodeOptions& o, std::string& error) {
    const std::vector<args::Option> options = {
        args::text("-o", o.outPath),
        args::text("--log", o.logPath),
        sample_format::option(o.format),
        args::path("--kernel", o.kernel),
        {"--scalar", 0, [&o](char**) {
             o.kernel = "scalar";
             return true;
         }},
    };
    const args::Outcome outcome = args::parse(argc, argv, options, args::single(o.itemsPath, "ITEMS file"), error);
    // Help or a usage error returns here, before the required-file check.
    if (outcome != args::Outcome::kRun) return outcome;
    if (o.itemsPath.empty()) return args::refuse(error, "an ITEMS file is required");
    // The kernel is checked only when one was named.
    if (!o.kernel.empty() && !chooseKernel(o.kernel, error)) return args::Outcome::kUsageError;
    return outcome;
}

// Names an outcome for the log; any outcome not listed logs as "ignored".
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

ExitStatus runDecodeCommand(int argc, char** argv) {
    using namespace quorvan_net;
    DecodeOptions o;
    const auto read = [&](std::string& error) { return readDecodeOptions(argc, argv, o, error); };
    // When endsHere returns a status, the command ends with it before any file is opened.
    if (const auto ended = args::endsHere("decode", help::usage(help::kDecodeHelp), read)) return *ended;
    std::ifstream in(o.itemsPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "quorvan-net decode: cannot open %s\n", o.itemsPath.c_str());
        return ExitStatus::kFailure;
    }
    std::FILE* out = stdout;
    if (!o.outPath.empty() && !(out = std::fopen(o.outPath.c_str(), "wb"))) {
        std::fprintf(stderr, "quorvan-net decode: cannot write %s\n", o.outPath.c_str());
        return ExitStatus::kFailure;
    }
    std::FILE* log = nullptr;
    if (!o.logPath.empty() && !(log = std::fopen(o.logPath.c_str(), "wb"))) {
        std::fprintf(stderr, "quorvan-net decode: cannot write %s\n", o.logPath.c_str());
        if (out != stdout) std::fclose(out);
        return ExitStatus::kFailure;
    }

    bool writeFailed = false;
    // fresh and stop are shared with the pipeline; the write callback sets stop after a short
    // write so the pipeline can halt.
    std::atomic<uint8_t> fresh{0}, stop{0};
    std::vector<uint8_t> bytes;
    StreamPipeline pipeline(
        [&](const float* samples, int frames) {
            const size_t values = 2 * static_cast<size_t>(frames);
            bytes.resize(values * sample_format::valueBytes(o.format));
            sample_format::convert(o.format, samples, values, bytes.data());
            if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
                writeFailed = true;
                stop.store(1);
            }
        },
        fresh, stop);

    size_t records = 0, failures = 0;
    uint64_t frames = 0;
    ExitStatus status = ExitStatus::kSuccess;
    StreamItem item;
    ItemFileReader reader(in);
    for (;;) {
        const ItemFileReader::Status s = reader.next(item);
        if (s == ItemFileReader::Status::kEnd) break;
        if (s == ItemFileReader::Status::kError) {
            std::fprintf(stderr, "quorvan-net decode: %s\n", reader.error().c_str());
            status = ExitStatus::kUsage;  // a damaged item file, as README.md says
            break;
        }
        ++records;
        const StreamPipeline::Result r = pipeline.handle(item);
        frames += r.frames;
        // The comparison adds 1 for each failed item.
        failures += r.outcome == StreamPipeline::Outcome::kFailed;
        if (log) {
            if (r.outcome == StreamPipeline::Outcome::kDelivered)
                std::fprintf(log, "delivered %zu\n", r.frames);
            else if (r.outcome == StreamPipeline::Outcome::kFailed && !r.reason.empty())
                std::fprintf(log, "failed %s\n", r.reason.c_str());
            else
                std::fprintf(log, "%s\n", outcomeWord(r.outcome));
        }
        // Checked after the log line, so the log still names the item whose samples failed to
        // write.
        if (writeFailed) {
            std::fprintf(stderr, "quorvan-net decode: writing the samples failed\n");
            status = ExitStatus::kFailure;
            break;
        }
    }
    // Both files are closed even when one close fails. A failed close turns success into failure
    // but leaves an earlier usage or failure status as it was.
    bool closed = !log || std::fclose(log) == 0;
    if (out != stdout && std::fclose(out) != 0) closed = false;
    if (!closed && status == ExitStatus::kSuccess) status = ExitStatus::kFailure;
    // stdout is not closed, so it is flushed instead.
    if (out == stdout) std::fflush(stdout);
    if (status == ExitStatus::kSuccess)
        std::fprintf(stderr, "quorvan-net decode: %zu records, %llu frames delivered, %zu failed (%s)\n", records,
                     static_cast<unsigned long long>(frames), failures, vectorKernelName(activeVectorKernel()));
    return status;
}
