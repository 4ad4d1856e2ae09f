#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "console_commands.h"
#include "hub.h"
#include "server.h"
#include "sim_options.h"
#include "tls_identity.h"

using namespace quorvan_sim;

namespace {

std::mutex outputMutex;

// Every line goes out whole and at once: tests read standard output line by line.
void printLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    SimOptions options;
    try {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvan-sim: %s\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }

    // Signals are taken by sigwait below; every thread started from here inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::string fingerprint = "-";
    try {
        if (options.server.tls) {
            TlsIdentity id = options.certFile.empty() ? makeSelfSignedIdentity()
                                                      : loadIdentity(options.certFile, options.keyFile);
            options.server.certPem = id.certPem;
            options.server.keyPem = id.keyPem;
            fingerprint = id.fingerprint;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvan-sim: tls: %s\n", e.what());
        return 1;
    }

    Hub hub(options.hub, printLine);
    Server server(options.server, hub, printLine);
    ConsoleCommands console;
    hub.addCommands(console);
    server.addCommands(console);
    for (const auto& address : options.blocked) console.run("block " + address);
    try {
        server.start();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quorvan-sim: listen on %s: %s\n", options.server.listenAddress.c_str(), e.what());
        return 1;
    }
    printLine("ready port=" + std::to_string(server.port()) + " alt_port=" + std::to_string(server.altPort()) +
              " tls=" + (options.server.tls ? "1" : "0") + " fingerprint=" + fingerprint);

    // The console runs until "quit" or the end of input, then wakes the main thread.
    std::thread consoleThread([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            if (line.empty()) continue;
            if (line == "quit") break;
            printLine(console.run(line));
        }
        kill(getpid(), SIGTERM);
    });
    consoleThread.detach();

    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    server.stop();
    hub.stop();
    printLine("bye");
    // The console thread may still sit in a read of standard input; leave without
    // running destructors that would race with it.
    std::_Exit(0);
}
