#pragma once

// One simulator per test and helpers that read what it reports: the receivers' and users'
// fields and its event lines.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client_harness.h"
#include "common/poll_until.h"
#include "support/sim_fixture.h"

namespace client_test {

constexpr const char* kSerial = "SIM1A0001";
constexpr int kHwVer = 255;
constexpr double kRate = 2e6;
constexpr double kTuning = 100e6;
// The default air: a -20 dBFS tone at 100.2 MHz, a -35 dBFS tone at 99.7 MHz.
constexpr double kStrongTone = 100.2e6;
constexpr double kWeakTone = 99.7e6;
constexpr const char* kToken = "let-me-in";

inline quorvan_net::StreamRequest fullBand(int margin = 0, double rate = kRate, double frequency = kTuning) {
    quorvan_net::StreamRequest r;
    r.serial = kSerial;
    r.hwVer = kHwVer;
    r.rate = rate;
    r.frequency = frequency;
    r.margin = margin;
    return r;
}

inline quorvan_net::StreamRequest narrowChannel(double narrowRate, double frequency, int margin = 0) {
    quorvan_net::StreamRequest r = fullBand(margin);
    r.narrowRate = narrowRate;
    r.frequency = frequency;
    return r;
}

class ClientSimTest : public sim_test::SimFixture {
protected:
    // A field of one receiver in the simulator's "receivers" answer; "" when absent.
    std::string receiverField(const std::string& serial, const std::string& key) {
        return segmentField(sim->command("receivers"), "[serial=" + serial + " ", key);
    }
    // A field of one user in the simulator's "users" answer; "" when absent.
    std::string userField(int id, const std::string& key) {
        return segmentField(sim->command("users"), "[id=" + std::to_string(id) + " ", key);
    }
    // Polls the simulator until a receiver's field has this value.
    bool waitForReceiverField(const std::string& serial, const std::string& key, const std::string& value);
    bool waitForUserField(int id, const std::string& key, const std::string& value);

    // Event lines from `since` on that begin with `prefix`.
    std::vector<std::string> linesSince(size_t since, const std::string& prefix) {
        std::vector<std::string> found;
        const auto all = sim->lines();
        for (size_t i = since; i < all.size(); ++i)
            if (all[i].rfind(prefix, 0) == 0) found.push_back(all[i]);
        return found;
    }

    static std::string segmentField(const std::string& answer, const std::string& start, const std::string& key) {
        const size_t begin = answer.find(start);
        if (begin == std::string::npos) return {};
        const size_t end = answer.find(']', begin);
        return sim_test::lineField(answer.substr(begin + 1, end - begin - 1), key);
    }
};

// Polls until `done` holds (the simulator's answers come by command, not by event).
template <class Done>
bool pollUntil(Done done) {
    return test_common::pollUntil(done, test_common::deadlineIn(kWait));
}

inline bool ClientSimTest::waitForReceiverField(const std::string& serial, const std::string& key,
                                                const std::string& value) {
    return pollUntil([&] { return receiverField(serial, key) == value; });
}

inline bool ClientSimTest::waitForUserField(int id, const std::string& key, const std::string& value) {
    return pollUntil([&] { return userField(id, key) == value; });
}

}  // namespace client_test
