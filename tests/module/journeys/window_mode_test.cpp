// The menu in SDR++'s window mode, where SmGui hands every widget to ImGui: each panel drawn,
// each combo opened (ImGui reads every item), and text typed into the address field.

#include "gui_window.h"
#include "journey.h"

namespace module_test {
namespace {

class WindowMode : public JourneyTest {
protected:
    // Draws the menu in the window as it is now, then again with each of its combos open.
    void drawEveryCombo() {
        const MenuFrame recorded = user.draw();
        ASSERT_TRUE(recorded.wellFormed()) << recorded.describe();
        GuiWindow window;
        ASSERT_TRUE(window.frame());
        ASSERT_TRUE(window.frame());
        for (const Widget& w : recorded.widgets()) {
            if (w.step != SmGui::DRAW_STEP_COMBO) continue;
            ASSERT_TRUE(window.frameWithComboOpen(w.id)) << w.id;
        }
        ASSERT_TRUE(window.frame());
    }
};

TEST_F(WindowMode, EveryPanelDrawsInTheWindowWithItsCombosOpen) {
    startSim();
    writeSettings(R"({"server": ")" + plainUrl() + R"(", "servers": {")" + plainUrl() +
                  R"(": {"serial": "SIMDUO001", "tuner": 2, "token": "kept"}}})");
    ASSERT_NO_FATAL_FAILURE(loadAndSelect());
    // Idle, before the probe's answer: token line, default rates.
    ASSERT_NO_FATAL_FAILURE(drawEveryCombo());

    // Connected: receivers, tuners, coverage, gains.
    ASSERT_TRUE(waitForReceivers());
    ASSERT_NO_FATAL_FAILURE(drawEveryCombo());

    // Streaming: the greyed half, control and status lines.
    ASSERT_TRUE(playAndWaitForStream());
    ASSERT_NO_FATAL_FAILURE(drawEveryCombo());
    stopPlaying();

    // A server with its own certificate: the prompt.
    ASSERT_TRUE(user.type(id::kAddress, tlsUrl()));
    ASSERT_TRUE(user.click(id::kConnect));
    ASSERT_TRUE(user.waitForLine(say::kOwnCertificate));
    ASSERT_NO_FATAL_FAILURE(drawEveryCombo());
}

TEST_F(WindowMode, TypingIntoTheAddressFieldReachesTheModule) {
    ASSERT_NO_FATAL_FAILURE(loadAndSelect());
    {
        GuiWindow window;
        ASSERT_TRUE(window.frame());
        ASSERT_TRUE(window.typeIntoFirstField("http://127.0.0.1:9"));
    }
    const MenuFrame f = user.draw();
    EXPECT_EQ(f.find(id::kAddress)->text, "http://127.0.0.1:9") << f.describe();
    EXPECT_FALSE(f.hasLine(say::kNotAnAddress));
}

}  // namespace
}  // namespace module_test
