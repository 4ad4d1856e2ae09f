/*
 * Runs the HTTP and WebSocket front. Impl holds the Shared state that both listeners use, the asio
 * io_context, the optional TLS context and the I/O threads. start builds the TLS context, binds
 * the main and alternate listeners, and stores the alternate port in Shared before either listener
 * runs. It then starts I/O threads, which a work guard keeps alive while idle. port() and
 * altPort() dereference the listeners, so they need start() first. stop shuts the listeners, stops
 * the context and joins the threads.
 */
#include "server.h"

#include <memory>
#include <thread>
#include <vector>

#include "web_listener.h"
#include "web_shared.h"

namespace quorvan_sim {

using namespace web;

std::string webSocketPath(const std::string& ws) {
    for (const char* scheme : {"ws://", "wss://"}) {
        const std::string s(scheme);
        if (ws.compare(0, s.size(), s) == 0) {
            const auto slash = ws.find('/', s.size());
            return slash == std::string::npos ? "/" : ws.substr(slash);
        }
    }
    if (ws.empty()) return "/iq";
    return ws[0] == '/' ? ws : "/" + ws;
}

struct Server::Impl {
    // With no advert, the path comes from basePath: a basePath of "/sdr" gives "/sdr/iq". The
    // remaining settings are copied into the policy, which the console commands can change later.
    Impl(ServerSettings s, Hub& hub, LineSink log) : shared{hub, std::move(log), std::move(s), {}, {}, {}} {
        shared.wsPath = webSocketPath(shared.settings.wsAdvert.empty() ? shared.settings.basePath + "/iq"
                                                                        : shared.settings.wsAdvert);
        shared.policy.redirectCode = shared.settings.redirectCode;
        shared.policy.status = shared.settings.httpStatus;
        shared.policy.body = shared.settings.httpBody;
        shared.policy.upgradeDelayMs = shared.settings.upgradeDelayMs;
        shared.policy.fragmentBytes = shared.settings.fragmentBytes;
    }

    Shared shared;
    asio::io_context io;
    std::unique_ptr<ssl::context> tls;
    std::shared_ptr<Listener> main, alt;
    std::vector<std::thread> threads;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
};

Server::Server(ServerSettings settings, Hub& hub, LineSink log)
    : impl_(std::make_unique<Impl>(std::move(settings), hub, std::move(log))) {}

Server::~Server() { stop(); }

void Server::start() {
    const ServerSettings& s = impl_->shared.settings;
    if (s.tls) {
        impl_->tls = std::make_unique<ssl::context>(ssl::context::tls_server);
        // Turns off SSLv2, SSLv3, TLS 1.0 and TLS 1.1.
        impl_->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                                ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        impl_->tls->use_certificate_chain(asio::buffer(s.certPem));
        impl_->tls->use_private_key(asio::buffer(s.keyPem), ssl::context::pem);
    }
    const auto address = asio::ip::make_address(s.listenAddress);
    // A port of 0 binds a free port; port() then reports the real one.
    impl_->main = std::make_shared<Listener>(impl_->io, tcp::endpoint(address, s.port), impl_->tls.get(), impl_->shared, true);
    impl_->alt = std::make_shared<Listener>(impl_->io, tcp::endpoint(address, s.altPort), impl_->tls.get(), impl_->shared, false);
    // Stored before the listeners run, so a description redirect can name the port actually bound.
    impl_->shared.altPort = impl_->alt->port();
    impl_->main->run();
    impl_->alt->run();
    // Without this guard, io.run() would return as soon as there is no pending work.
    impl_->work = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(impl_->io.get_executor());
    // At least one thread is started, even when ioThreads is 0 or negative.
    for (int i = 0; i < std::max(1, s.ioThreads); ++i) impl_->threads.emplace_back([this] { impl_->io.run(); });
}

void Server::stop() {
    // Does nothing if start was never called or stop already ran, so the destructor's call after
    // an explicit stop returns here.
    if (!impl_ || impl_->threads.empty()) return;
    asio::post(impl_->io, [this] {
        impl_->main->stop();
        impl_->alt->stop();
    });
    impl_->work.reset();
    impl_->io.stop();
    for (auto& t : impl_->threads) t.join();
    // Clearing the threads makes any later stop return early.
    impl_->threads.clear();
}

uint16_t Server::port() const { return impl_->main->port(); }
uint16_t Server::altPort() const { return impl_->alt->port(); }

void Server::addCommands(ConsoleCommands& console) { impl_->shared.policy.addCommands(console); }

}  // namespace quorvan_sim
