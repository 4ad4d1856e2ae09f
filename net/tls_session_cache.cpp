/*
 * Keeps a process-wide map, guarded by one mutex, from trust-decision keys to saved TLS sessions,
 * each stored with the certificate chain seen when it was first trusted. offer copies a stored
 * session into an mbedTLS context before its handshake and hands back that chain; save stores the
 * context's current session; forget, copy and clear edit the map. An atomic flag switches
 * resumption, and switching it off empties the map. Two atomic counters tally full and resumed
 * handshakes. Entries are shared pointers to const, so copy makes two keys share one entry.
 */
#include "net/tls_session_cache.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace quorvan_net {

namespace {

// Owns one mbedTLS session: initialized on construction and freed on destruction; copying is
// deleted so it is freed exactly once.
struct SavedSession {
    mbedtls_ssl_session session;
    tls_session_cache::CertificateChain chain;
    SavedSession() { mbedtls_ssl_session_init(&session); }
    ~SavedSession() { mbedtls_ssl_session_free(&session); }
    SavedSession(const SavedSession&) = delete;
    SavedSession& operator=(const SavedSession&) = delete;
};

struct Cache {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<const SavedSession>> sessions;  // read-only once saved
};

// Freed with the process or the plug-in, like the rest of the TLS state.
Cache& cache() {
    static Cache instance;
    return instance;
}

std::atomic<bool> resumptionOn{false};
std::atomic<std::uint64_t> fullHandshakes{0};
std::atomic<std::uint64_t> resumedHandshakes{0};

}  // namespace

void setTlsResumption(bool on) {
    resumptionOn.store(on);
    // Switching off drops every saved session, so switching on again starts from an empty cache.
    if (!on) tls_session_cache::clear();
}

bool tlsResumption() { return resumptionOn.load(); }

TlsHandshakeCounts tlsHandshakeCounts() {
    TlsHandshakeCounts counts;
    counts.full = fullHandshakes.load();
    counts.resumed = resumedHandshakes.load();
    return counts;
}

namespace tls_session_cache {

// Example: "example.org", 443, no pin and system trust give "example.org\n443\n\nsystem"; a pin or
// the CA-store verifier gives another key, so its sessions are never offered here.
std::string keyOf(const std::string& host, int port, const std::string& pinnedFingerprint, bool systemTrust) {
    // A line each: none of the parts can hold a line break.
    return host + "\n" + std::to_string(port) + "\n" + pinnedFingerprint + "\n" + (systemTrust ? "system" : "store");
}

bool offer(const std::string& key, mbedtls_ssl_context& ssl, CertificateChain& chain) {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    auto found = c.sessions.find(key);
    if (found == c.sessions.end()) return false;
    // When mbedTLS refuses the session, false comes back and chain is left as it was.
    if (mbedtls_ssl_set_session(&ssl, &found->second->session) != 0) return false;
    chain = found->second->chain;
    return true;
}

bool save(const std::string& key, const mbedtls_ssl_context& ssl, const CertificateChain& chain) {
    // The session is taken before the lock is held; on failure nothing is stored, and on success
    // any entry under key is replaced.
    auto saved = std::make_shared<SavedSession>();
    if (!tls_compat::takeSession(ssl, saved->session)) return false;
    saved->chain = chain;
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.sessions[key] = std::move(saved);
    return true;
}

void forget(const std::string& key) {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.sessions.erase(key);
}

bool copy(const std::string& from, const std::string& to) {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    auto found = c.sessions.find(from);
    if (found == c.sessions.end()) return false;
    // Both keys now point at one entry; forgetting either leaves the other in place.
    c.sessions[to] = found->second;
    return true;
}

void clear() {
    Cache& c = cache();
    std::lock_guard<std::mutex> guard(c.lock);
    c.sessions.clear();
}

// The resumed flag picks the counter; each increment is atomic, so threads may count at once.
void countHandshake(bool resumed) { ++(resumed ? resumedHandshakes : fullHandshakes); }

}  // namespace tls_session_cache
}  // namespace quorvan_net
