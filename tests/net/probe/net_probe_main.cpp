// Opens one connection in a fresh process, so that each trust environment
// (SSL_CERT_FILE, SSL_CERT_DIR) gets its own once-per-process CA store.
//   net_probe HOST PORT SECURE PIN TIMEOUT_MS
// prints "ok", or "net-error" / "cert-error" followed by the text and, for a
// certificate error, the fingerprint on a third line; the error's kind goes to standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/connection.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: net_probe HOST PORT SECURE PIN TIMEOUT_MS\n");
        return 2;
    }
    try {
        auto connection = quorvan_net::openConnection(argv[1], std::atoi(argv[2]), std::atoi(argv[3]) != 0, argv[4],
                                                      std::atoi(argv[5]));
        std::printf("ok\n");
    } catch (const quorvan_net::CertError& error) {
        std::printf("cert-error\n%s\n%s\n", error.what(), error.fingerprint.c_str());
    } catch (const quorvan_net::NetError& error) {
        std::printf("net-error\n%s\n", error.what());
        std::fprintf(stderr, "kind: %s\n", quorvan_net::netErrorKindName(error.kind()));
    }
    return 0;
}
