#ifdef _WIN32

#include <memory>
#include <mutex>

#include "net/resolver_parts.h"  // winsock2.h, which must come before windows.h

#include <windows.h>

namespace quorvan_net {

namespace {

// Not declared by every MinGW; present in ws2_32 from Windows 8 on.
using CancelFunction = INT(WSAAPI*)(LPHANDLE);
using ResultFunction = INT(WSAAPI*)(LPOVERLAPPED);

template <class Function>
Function ws2Function(const char* name) {
    HMODULE ws2 = GetModuleHandleW(L"ws2_32.dll");
    return ws2 == nullptr ? nullptr : reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(ws2, name)));
}

std::wstring wide(const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], size);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

// Everything the system's lookup writes to while a request runs.
struct LookupRequest {
    LookupRequest(const std::string& host, int port) : name(wide(host)), service(std::to_wstring(port)) {
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    std::wstring name;
    std::wstring service;
    ADDRINFOEXW hints{};
    ADDRINFOEXW* result = nullptr;
    OVERLAPPED overlapped{};
    HANDLE cancelHandle = nullptr;
};

// A request whose cancellation the system has not confirmed may still be written to: its
// memory (and event) is leaked on purpose and never freed, even when this library is
// unloaded; the list only keeps it reachable.
void keepForever(LookupRequest* request) {
    static std::mutex* lock = new std::mutex;
    static auto* abandoned = new std::vector<LookupRequest*>;
    std::lock_guard<std::mutex> hold(*lock);
    abandoned->push_back(request);
}

// MinGW spells the link's struct differently from the typedef (addrinfoexW, addrinfoExW).
const ADDRINFOEXW* nextOf(const ADDRINFOEXW& entry) {
    return reinterpret_cast<const ADDRINFOEXW*>(entry.ai_next);
}

void release(LookupRequest& lookup) {
    if (lookup.result != nullptr) FreeAddrInfoExW(lookup.result);
    if (lookup.overlapped.hEvent != nullptr) CloseHandle(lookup.overlapped.hEvent);
}

int statusOf(LookupRequest& lookup) {
    static const ResultFunction result = ws2Function<ResultFunction>("GetAddrInfoExOverlappedResult");
    return result != nullptr ? result(&lookup.overlapped) : static_cast<int>(lookup.overlapped.Internal);
}

// Cancels and waits one more slice for the system to confirm; else the memory stays.
void giveUp(std::unique_ptr<LookupRequest> lookup) {
    static const CancelFunction cancel = ws2Function<CancelFunction>("GetAddrInfoExCancel");
    if (cancel != nullptr) (void)cancel(&lookup->cancelHandle);
    if (WaitForSingleObject(lookup->overlapped.hEvent, kStopSliceMs) == WAIT_OBJECT_0) {
        release(*lookup);
        return;
    }
    keepForever(lookup.release());
}

std::vector<ResolvedAddress> answerOf(LookupRequest& lookup, const std::string& host, int status) {
    std::vector<ResolvedAddress> out;
    if (status == 0)
        for (const ADDRINFOEXW* entry = lookup.result; entry != nullptr; entry = nextOf(*entry))
            appendAddress(*entry, out);
    release(lookup);
    if (out.empty()) throwNotResolved(host);
    return out;
}

}  // namespace

std::vector<ResolvedAddress> resolveHost(const std::string& host, int port,
                                         std::chrono::steady_clock::time_point deadline, StopFlag stop) {
    std::vector<ResolvedAddress> numeric;
    if (resolveNumeric(host, port, numeric)) return numeric;
    throwIfStopped(stop);
    auto lookup = std::make_unique<LookupRequest>(host, port);
    if (lookup->overlapped.hEvent == nullptr) throwNotResolved(host);
    const int started = GetAddrInfoExW(lookup->name.c_str(), lookup->service.c_str(), NS_DNS, nullptr,
                                       &lookup->hints, &lookup->result, nullptr, &lookup->overlapped, nullptr,
                                       &lookup->cancelHandle);
    if (started != WSA_IO_PENDING) return answerOf(*lookup, host, started);
    for (;;) {
        const int slice = sliceUntil(deadline);
        if (slice == 0 || stopRequested(stop)) {
            giveUp(std::move(lookup));
            throwIfStopped(stop);
            throwResolveTimedOut(host);
        }
        if (WaitForSingleObject(lookup->overlapped.hEvent, static_cast<DWORD>(slice)) == WAIT_OBJECT_0)
            return answerOf(*lookup, host, statusOf(*lookup));
    }
}

}  // namespace quorvan_net

#endif
