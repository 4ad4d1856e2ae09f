#pragma once

// The one place that knows the two layouts of the host's source-handler record: upstream
// SDR++ ends it with the context pointer, the Community Edition puts a gain handler before it.

#include <string>

#include <dsp/stream.h>
#include <dsp/types.h>

namespace sdrpp_compat {

// Large enough for either layout; zero-initialised. Slots 0 to 6 are common.
struct SourceHandler {
    dsp::stream<dsp::complex_t>* stream = nullptr;
    void (*menuHandler)(void* ctx) = nullptr;
    void (*selectHandler)(void* ctx) = nullptr;
    void (*deselectHandler)(void* ctx) = nullptr;
    void (*startHandler)(void* ctx) = nullptr;
    void (*stopHandler)(void* ctx) = nullptr;
    void (*tuneHandler)(double freq, void* ctx) = nullptr;
    void* slot7 = nullptr;  // upstream: ctx; Community Edition: its gain handler (left null)
    void* slot8 = nullptr;  // Community Edition: ctx
};

// True when the running host exports SourceManager::setGain(double), which only the
// Community Edition has. Looked up once per process.
bool isCommunityEdition();

void setContext(SourceHandler& handler, void* ctx);
void registerSource(const std::string& name, SourceHandler* handler);

}  // namespace sdrpp_compat
