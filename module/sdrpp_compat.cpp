#include "module/sdrpp_compat.h"

#include <signal_path/signal_path.h>
#include <utils/flog.h>

#include "module/host_symbols.h"

namespace sdrpp_compat {

bool isCommunityEdition() {
    static const bool community = coreExportsSetGain();
    return community;
}

void setContext(SourceHandler& handler, void* ctx) {
    if (isCommunityEdition()) {
        handler.slot7 = nullptr;
        handler.slot8 = ctx;
    } else {
        handler.slot7 = ctx;
        handler.slot8 = nullptr;
    }
}

void registerSource(const std::string& name, SourceHandler* handler) {
    flog::info("Quorvan Net: registering with {0} SDR++", isCommunityEdition() ? "Community Edition" : "upstream");
    // The host reads the record in its own layout, which setContext has filled in.
    sigpath::sourceManager.registerSource(name, reinterpret_cast<SourceManager::SourceHandler*>(handler));
}

}  // namespace sdrpp_compat
