#ifndef _WIN32

#include <ctime>
#include <memory>
#include <mutex>

#include "net/resolver_parts.h"

namespace quorvan_net {

namespace {

// Everything glibc's lookup thread reads or writes while a request runs.
struct LookupRequest {
    LookupRequest(const std::string& host, int port)
        : name(host), service(std::to_string(port)), hints(streamHints(AI_NUMERICSERV)) {
        request.ar_name = name.c_str();
        request.ar_service = service.c_str();
        request.ar_request = &hints;
    }
    std::string name;
    std::string service;
    addrinfo hints;
    gaicb request{};
};

// Requests glibc could not cancel: its own thread still works on them and will write the
// answer into them, so their memory must outlive us. They are leaked on purpose, never
// freed, not even when this library is unloaded; the list only keeps them reachable.
void keepForever(LookupRequest* request) {
    static std::mutex* lock = new std::mutex;
    static auto* abandoned = new std::vector<LookupRequest*>;
    std::lock_guard<std::mutex> hold(*lock);
    abandoned->push_back(request);
}

void giveUp(std::unique_ptr<LookupRequest> lookup) {
    switch (gai_cancel(&lookup->request)) {
        case EAI_CANCELED: return;
        case EAI_ALLDONE:
            if (gai_error(&lookup->request) == 0 && lookup->request.ar_result != nullptr)
                freeaddrinfo(lookup->request.ar_result);
            return;
        default: keepForever(lookup.release()); return;
    }
}

std::vector<ResolvedAddress> answerOf(LookupRequest& lookup, int status) {
    if (status != 0 || lookup.request.ar_result == nullptr) throwNotResolved(lookup.name);
    std::vector<ResolvedAddress> out;
    for (const addrinfo* entry = lookup.request.ar_result; entry != nullptr; entry = entry->ai_next)
        appendAddress(*entry, out);
    freeaddrinfo(lookup.request.ar_result);
    lookup.request.ar_result = nullptr;
    if (out.empty()) throwNotResolved(lookup.name);
    return out;
}

}  // namespace

std::vector<ResolvedAddress> resolveHost(const std::string& host, int port,
                                         std::chrono::steady_clock::time_point deadline, StopFlag stop) {
    std::vector<ResolvedAddress> numeric;
    if (resolveNumeric(host, port, numeric)) return numeric;
    throwIfStopped(stop);
    auto lookup = std::make_unique<LookupRequest>(host, port);
    gaicb* batch[1] = {&lookup->request};
    if (getaddrinfo_a(GAI_NOWAIT, batch, 1, nullptr) != 0) throwNotResolved(host);
    for (;;) {
        const int status = gai_error(&lookup->request);
        if (status != EAI_INPROGRESS) return answerOf(*lookup, status);
        const int slice = sliceUntil(deadline);
        if (slice == 0 || stopRequested(stop)) {
            giveUp(std::move(lookup));
            throwIfStopped(stop);
            throwResolveTimedOut(host);
        }
        const timespec wait{0, static_cast<long>(slice) * 1000000L};
        const gaicb* waiting[1] = {batch[0]};
        (void)gai_suspend(waiting, 1, &wait);
    }
}

}  // namespace quorvan_net

#endif
