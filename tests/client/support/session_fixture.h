/*
 * Builds one Session over a ScriptedChannel that is created only on the first call to session(),
 * so a test may change `request` before that call and not after. The session is wired to
 * ScriptedHost, a fixed loopback ServerLink and the session end of `channel`. No session thread
 * runs: tests feed server texts through handleText on their own thread, then read what the session
 * sent from the channel and what it published from the host's status board.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "protocol/json_value.h"
#include "client/session.h"
#include "scripted_session.h"

namespace client_test {

// One session over a scripted channel, driven step by step on the test's thread.
class SessionFixture : public ::testing::Test {
protected:
    // Runs before each test body, so a test may still change the request before it calls
    // session().
    void SetUp() override { request.serial = "S1"; }

    quorvan_net::Session& session() {
        if (!session_) {
            // The status board is reset from the request before the Session is built.
            host.status.reset(quorvan_net::initialStatus(request));
            session_ = std::make_unique<quorvan_net::Session>(host, link, "", request);
            // The session talks to the shared channel, whose responder is empty unless the test
            // sets one, so nothing is answered by itself.
            session_->socket = channelEnd(channel);
        }
        return *session_;
    }

    // A running session in control, with records for the given device rate and frequency.
    quorvan_net::Session& runningSession(double deviceRate = 2e6, double deviceRf = 100e6) {
        quorvan_net::Session& s = session();
        // Running and control state are set directly, not by a control message; the params text
        // that follows supplies the device and tuner records.
        s.running = true;
        s.controlSeen = true;
        s.inControl = true;
        s.deviceRf = deviceRf;
        quorvan_net::handleText(s, "{\"type\":\"params\",\"dev\":\"" + deviceRecordBase64(deviceRate) + "\",\"a\":\"" +
                                       tunerRecordBase64(deviceRf, 0, 40, true) + "\"}");
        return s;
    }

    void becomeListener(quorvan_net::Session& s) {
        // A control message in which another user holds control and this client may not take it.
        quorvan_net::handleText(s, "{\"type\":\"control\",\"you\":false,\"may\":false,\"running\":true,"
                                   "\"controlled\":true,\"users\":2}");
    }

    // The texts sent so far, parsed.
    std::vector<quorvan_net::JsonValue> sent() {
        std::vector<quorvan_net::JsonValue> out;
        for (const std::string& text : channel->sentCopy()) {
            quorvan_net::JsonValue v;
            // The parse result is ignored, so a text that fails to parse adds whatever `v` holds.
            quorvan_net::parseJsonDocument(text, v);
            out.push_back(v);
        }
        return out;
    }
    // An empty `fn` matches calls of every function.
    std::vector<quorvan_net::JsonValue> sentOfType(const std::string& type, const std::string& fn = "") {
        std::vector<quorvan_net::JsonValue> out;
        for (const auto& v : sent())
            if (quorvan_net::stringMember(v, "type") == type && (fn.empty() || quorvan_net::stringMember(v, "fn") == fn))
                out.push_back(v);
        return out;
    }
    quorvan_net::ClientStatus status() { return host.status.snapshot(); }

    ScriptedHost host;
    std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
    quorvan_net::ServerLink link{false, "127.0.0.1", 8073, "", ""};
    quorvan_net::StreamRequest request;

private:
    std::unique_ptr<quorvan_net::Session> session_;
};

}  // namespace client_test
