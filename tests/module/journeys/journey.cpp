/*
 * Shared steps of the journey tests: starting one or two simulator processes, building their
 * addresses, driving the panel through the user object until receivers or a green stream appear,
 * and polling the simulator's receiver state or the settings file until a wanted value shows or
 * kMenuWait runs out. The waiting helpers return assertion results that carry the last value seen,
 * so a failing test reports what it found instead. TearDown unloads the plug-in before it stops
 * the simulators.
 */
#include "journey.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace module_test {

void JourneyTest::TearDown() {
    // The plug-in goes first, so that a stream still running ends against a live server.
    HostTest::TearDown();
    // Each started simulator must stop cleanly. reset runs even when stop fails, so no process
    // object outlives the test.
    for (auto* s : {&sim, &otherSim}) {
        if (*s) {
            EXPECT_TRUE((*s)->stop()) << "the simulator did not stop cleanly";
        }
        s->reset();
    }
}

// Calling this again replaces any simulator started before and destroys it.
void JourneyTest::startSim(const std::vector<std::string>& args) {
    sim = std::make_unique<sim_test::SimProcess>(args);
}

void JourneyTest::startOtherSim(const std::vector<std::string>& args) {
    otherSim = std::make_unique<sim_test::SimProcess>(args);
}

std::string JourneyTest::url(const sim_test::SimProcess& s, bool secure) {
    return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(s.port());
}

::testing::AssertionResult JourneyTest::connectTo(const std::string& address) {
    // Stops at the first step that fails and returns that step's failure.
    if (auto r = user.type(id::kAddress, address); !r) return r;
    if (auto r = user.click(id::kConnect); !r) return r;
    return waitForReceivers();
}

::testing::AssertionResult JourneyTest::waitForReceivers() {
    // The appearance of the receiver combo is the sign the journeys use that a probe has answered.
    return user.waitFor("the receiver combo", [](const MenuFrame& f) { return f.find(id::kReceiver) != nullptr; });
}

::testing::AssertionResult JourneyTest::pickReceiver(const std::string& serial) {
    const MenuFrame f = user.draw();
    const Widget* combo = f.find(id::kReceiver);
    if (combo == nullptr) return ::testing::AssertionFailure() << "no receiver combo in\n" << f.describe();
    for (size_t i = 0; i < combo->items.size(); ++i)
        if (combo->items[i].find(" " + serial) != std::string::npos) return user.choose(id::kReceiver, int(i));
    return ::testing::AssertionFailure() << "no receiver " << serial << " in\n" << f.describe();
}

::testing::AssertionResult JourneyTest::playAndWaitForStream() {
    play();
    return user.waitFor("the green streaming line", [](const MenuFrame& f) {
        const Widget* w = f.lineStarting(say::kStreaming);
        return w != nullptr && w->hasColour(kGreen);
    });
}

std::string JourneyTest::receiverField(const std::string& serial, const std::string& key) {
    const std::string answer = sim->command("receivers");
    // The search includes the space after the serial, so one serial cannot match a longer one that
    // starts with it.
    const size_t begin = answer.find("[serial=" + serial + " ");
    if (begin == std::string::npos) return {};
    const size_t end = answer.find(']', begin);
    // The field is looked up in the record without its brackets. An unknown serial gives "".
    return sim_test::lineField(answer.substr(begin + 1, end - begin - 1), key);
}

::testing::AssertionResult JourneyTest::waitForReceiverField(const std::string& serial, const std::string& key,
                                                             const std::string& value) {
    const auto deadline = std::chrono::steady_clock::now() + kMenuWait;
    std::string last;
    // Polls every 20 ms until kMenuWait has passed. On failure it reports the last value seen.
    while (std::chrono::steady_clock::now() < deadline) {
        last = receiverField(serial, key);
        if (last == value) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::testing::AssertionFailure() << serial << " " << key << "=" << last << ", never " << value;
}

::testing::AssertionResult JourneyTest::waitForSettings(const std::string& what,
                                                        const std::function<bool(const nlohmann::json&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kMenuWait;
    nlohmann::json last;
    while (std::chrono::steady_clock::now() < deadline) {
        // The file is read afresh on each pass, every 50 ms, and its last contents go into the
        // failure message.
        last = readSettings();
        if (done(last)) return ::testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ::testing::AssertionFailure() << "the settings file never held " << what << "; it holds " << last.dump();
}

void finishesWithin(const char* what, const std::function<void()>& step, std::chrono::seconds limit) {
    // The promise is shared with the thread, so it stays alive for set_value even after this
    // function has returned on a timeout.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([step, done] {
        step();
        done->set_value();
    }).detach();
    // A hung step can be neither cancelled nor joined, so on timeout _Exit ends the process at
    // once with status 1, running no destructors or exit handlers.
    if (finished.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %lld s\n", what, static_cast<long long>(limit.count()));
        std::_Exit(1);
    }
}

nlohmann::json savedField(const nlohmann::json& settings, const std::string& server, const std::string& member) {
    // A missing or non-object level at any depth gives null, which compares unequal to every
    // string a test waits for.
    if (!settings.is_object()) return nullptr;
    const auto servers = settings.find("servers");
    if (servers == settings.end() || !servers->is_object()) return nullptr;
    const auto entry = servers->find(server);
    if (entry == servers->end() || !entry->is_object()) return nullptr;
    const auto value = entry->find(member);
    return value == entry->end() ? nlohmann::json() : *value;
}

std::vector<std::string> everyText(const MenuFrame& frame) {
    std::vector<std::string> texts;
    for (const Widget& w : frame.widgets()) {
        // Ids, texts and combo entries are all gathered, so a search over them covers everything
        // the frame shows.
        texts.push_back(w.id);
        texts.push_back(w.text);
        texts.insert(texts.end(), w.items.begin(), w.items.end());
    }
    return texts;
}

}  // namespace module_test
