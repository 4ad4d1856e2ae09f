// What the JSON reader holds in memory for the worst documents within its caps: the peak
// of live heap bytes during one parse, per byte of input, as counters.
//   build/release/bench/json_memory_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>

#include "protocol/json_value.h"

namespace {

// Every allocation carries its size in front, so that the live total can follow frees.
constexpr std::size_t kHeader = alignof(std::max_align_t);
// Sum of the sizes requested for blocks that are still allocated through the replaced operators;
// header bytes are not included.
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

// Stores the requested size in the header's first size_t and returns the address just past the
// header. Since kHeader equals max_align_t's alignment, the returned pointer keeps malloc's
// alignment.
void* counted(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    const std::size_t live = liveBytes.fetch_add(size) + size;
    std::size_t peak = peakBytes.load();
    // On failure compare_exchange_weak reloads peak, so the loop ends once another thread has
    // recorded a larger peak or this store succeeds.
    while (live > peak && !peakBytes.compare_exchange_weak(peak, live)) {
    }
    return static_cast<char*>(block) + kHeader;
}

// A null pointer is ignored; otherwise the size read back from the header is subtracted from the
// live total.
void uncounted(void* pointer) {
    if (!pointer) return;
    void* block = static_cast<char*>(pointer) - kHeader;
    liveBytes.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}

}  // namespace

// Replacing the global forms routes every plain new and delete in the program through the counter,
// the benchmark library's included.
void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* pointer) noexcept { uncounted(pointer); }
void operator delete[](void* pointer) noexcept { uncounted(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { uncounted(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { uncounted(pointer); }

namespace {

using quorvan_net::JsonLimits;

// `element` repeated as an array's items up to the value cap (each element `values` values).
std::string arrayUpToCap(const std::string& element, std::size_t values, const JsonLimits& limits) {
    std::string text = "[";
    // used starts at 1 to count the array itself. For a cap of 5 values and element "0", the loop
    // adds 4 elements, at used 1 to 4, and stops at used 5.
    for (std::size_t used = 1; used + values <= limits.values; used += values) {
        // The +2 leaves room for a comma and the closing bracket, so the text stays within the
        // byte cap.
        if (text.size() + element.size() + 2 > limits.bytes) break;
        text += (text.size() > 1 ? "," : "") + element;
    }
    return text + "]";
}

void parsePeak(benchmark::State& state, const std::string& text, const JsonLimits& limits) {
    std::size_t peak = 0;
    for (auto _ : state) {
        quorvan_net::JsonValue value;
        const std::size_t before = liveBytes.load();
        // Resets the peak to the live total just before parsing, so peakBytes - before is this
        // parse's own rise above the baseline. Only the largest rise across iterations is kept.
        peakBytes.store(before);
        const bool parsed = static_cast<bool>(quorvan_net::parseJsonDocument(text, value, limits));
        if (!parsed) state.SkipWithError("the document was refused");
        peak = std::max(peak, peakBytes.load() - before);
        benchmark::DoNotOptimize(value);
    }
    state.counters["input_bytes"] = double(text.size());
    state.counters["peak_heap_bytes"] = double(peak);
    state.counters["heap_per_input_byte"] = double(peak) / double(text.size());
}

const JsonLimits kMessage = quorvan_net::kMessageLimits;
const JsonLimits kDescription = quorvan_net::kDescriptionLimits;

void BM_ArrayOfZeros(benchmark::State& state) { parsePeak(state, arrayUpToCap("0", 1, kMessage), kMessage); }
void BM_SmallObjects(benchmark::State& state) { parsePeak(state, arrayUpToCap("{\"a\":0}", 2, kMessage), kMessage); }
void BM_ShortStrings(benchmark::State& state) { parsePeak(state, arrayUpToCap("\"\"", 1, kMessage), kMessage); }
void BM_NestedArrays(benchmark::State& state) { parsePeak(state, arrayUpToCap("[[]]", 2, kMessage), kMessage); }
void BM_OneLongString(benchmark::State& state) {
    // Two quotes plus bytes - 2 letters fill the byte cap exactly.
    parsePeak(state, "\"" + std::string(kMessage.bytes - 2, 'a') + "\"", kMessage);
}
void BM_DescriptionZeros(benchmark::State& state) {
    parsePeak(state, arrayUpToCap("0", 1, kDescription), kDescription);
}

BENCHMARK(BM_ArrayOfZeros)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallObjects)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShortStrings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NestedArrays)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneLongString)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DescriptionZeros)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
