// The plug-in loaded by the real SDR++ core, run headless: registration, selection, the
// menu, and a stream from the simulator into the host's IQ front end.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <core.h>
#include <dlfcn.h>
#include <gui/smgui.h>
#include <signal_path/signal_path.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/temp_dir.h"
#include "support/sim_process.h"

namespace {

constexpr const char* kInstance = "Quorvan Net";
constexpr const char* kSource = "Quorvan Net";
constexpr int kFftSize = 8192;

float fftBuffer[kFftSize];
float* acquireFft(void*) { return fftBuffer; }
void releaseFft(void*) {}

bool hasSource(const std::string& name) {
    for (const std::string& s : sigpath::sourceManager.getSourceNames()) {
        if (s == name) return true;
    }
    return false;
}

// The text lines, plain and coloured, of one recorded menu frame.
std::vector<std::string> menuTexts() {
    SmGui::DrawList list;
    SmGui::startRecord(&list);
    sigpath::sourceManager.showSelectedMenu();
    SmGui::stopRecord();
    EXPECT_TRUE(list.validate());
    std::vector<std::string> texts;
    for (size_t k = 0; k + 1 < list.elements.size(); ++k) {
        if (list.elements[k].type != SmGui::DRAW_LIST_ELEM_TYPE_DRAW_STEP) continue;
        if (list.elements[k].step == SmGui::DRAW_STEP_TEXT) texts.push_back(list.elements[k + 1].str);
        // A coloured line: the colour's four floats, then the text.
        if (list.elements[k].step == SmGui::DRAW_STEP_TEXT_COLORED && k + 5 < list.elements.size()) {
            texts.push_back(list.elements[k + 5].str);
        }
    }
    return texts;
}

// One headless host per test process: the core's globals exist once.
class HostSmoke : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        rootTemp = std::make_unique<test_common::TempDir>("quorvan-host");
        rootDir = rootTemp->path();
        core::args.defineAll();
        std::string arg0 = "host_smoke", arg1 = "--root", arg2 = rootDir;
        char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
        ASSERT_EQ(core::args.parse(3, argv), 0);
        sigpath::iqFrontEnd.init(&idle, 2000000, false, 1, false, kFftSize, 20, IQFrontEnd::FFTWindow::NUTTALL,
                                 acquireFft, releaseFft, nullptr);
        sigpath::iqFrontEnd.start();
        SmGui::init(true);
    }

    // The front end's threads must be gone before the core's globals are destroyed.
    static void TearDownTestSuite() {
        sigpath::iqFrontEnd.stop();
        rootTemp.reset();
    }

    void TearDown() override { unload(); }

    void writeSettings(const std::string& text) {
        std::ofstream(rootDir + "/quorvan_net_source_config.json") << text;
    }

    void load() {
        module = core::moduleManager.loadModule(QUORVAN_PLUGIN_PATH);
        ASSERT_NE(module.handle, nullptr) << dlerror();
        ASSERT_STREQ(module.info->name, "quorvan_net_source");
        ASSERT_EQ(core::moduleManager.createInstance(kInstance, module.info->name), 0);
        loaded = true;
    }

    void unload() {
        if (!loaded) return;
        loaded = false;
        EXPECT_EQ(core::moduleManager.deleteInstance(kInstance), 0);
        module.end();
        core::moduleManager.modules.erase(module.info->name);
        dlclose(module.handle);
    }

    static std::unique_ptr<test_common::TempDir> rootTemp;  // under $TMPDIR
    static std::string rootDir;
    static dsp::stream<dsp::complex_t> idle;
    ModuleManager::Module_t module{};
    bool loaded = false;
};

std::unique_ptr<test_common::TempDir> HostSmoke::rootTemp;
std::string HostSmoke::rootDir;
dsp::stream<dsp::complex_t> HostSmoke::idle;

TEST_F(HostSmoke, RegistersSelectsDrawsAndUnregisters) {
    writeSettings(R"({"server": "", "servers": {}, "dcRemove": true})");
    load();
    ASSERT_TRUE(hasSource(kSource));

    // A context pointer in the wrong slot of the host's record crashes here.
    sigpath::sourceManager.selectSource(kSource);
    ASSERT_FALSE(menuTexts().empty());

    // Starting without an address is refused and said in the menu.
    sigpath::sourceManager.start();
    const std::vector<std::string> texts = menuTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Paste a server's link or type its address"), texts.end());
    sigpath::sourceManager.stop();

    unload();
    EXPECT_FALSE(hasSource(kSource));
}

// The file holds access tokens: owner-only whether the plug-in creates it or finds it.
TEST_F(HostSmoke, SettingsFileIsReadableByItsOwnerOnly) {
    const std::string path = rootDir + "/quorvan_net_source_config.json";
    auto mode = [&] {
        struct stat st {};
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        return st.st_mode & 0777;
    };
    std::filesystem::remove(path);
    const mode_t oldMask = umask(0);
    load();
    umask(oldMask);
    EXPECT_EQ(mode(), 0600u);
    unload();  // the host's final save rewrites it
    EXPECT_EQ(mode(), 0600u);
    std::ifstream saved(path);
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(saved), {}).find("\"dcRemove\": true"), std::string::npos);

    writeSettings(R"({"server": "", "servers": {"http://a": {"token": "secret"}}})");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    load();
    EXPECT_EQ(mode(), 0600u);
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool showsSettingsWarning() {
    const std::vector<std::string> texts = menuTexts();
    return std::find(texts.begin(), texts.end(), "Settings and tokens are kept for this session only:") != texts.end();
}

// A link planted in the settings file's place: not followed, neither by a mode change nor by
// a save; the menu says the settings are kept for this session only.
TEST_F(HostSmoke, ALinkInPlaceOfTheSettingsFileIsNeitherFollowedNorWritten) {
    const std::string path = rootDir + "/quorvan_net_source_config.json";
    const std::string target = rootDir + "/someone-elses-file";
    std::filesystem::remove(path);
    std::ofstream(target) << "not ours";
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    load();
    sigpath::sourceManager.selectSource(kSource);
    EXPECT_TRUE(showsSettingsWarning());
    unload();
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "the link's target keeps its mode";
    EXPECT_EQ(fileText(target), "not ours");
    EXPECT_TRUE(std::filesystem::is_symlink(path));
    std::filesystem::remove(path);
}

// Another user's file may have been planted: its tokens are not trusted, nothing is written.
TEST_F(HostSmoke, AnotherUsersSettingsFileIsNotWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
    const std::string path = rootDir + "/quorvan_net_source_config.json";
    const std::string text = R"({"server":"","servers":{},"dcRemove":true})";
    writeSettings(text);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    load();
    sigpath::sourceManager.selectSource(kSource);
    EXPECT_TRUE(showsSettingsWarning());
    unload();
    EXPECT_EQ(fileText(path), text) << "the host would have rewritten it as it does its own";
    std::filesystem::remove(path);
}

// A save writes a new file and renames it over the old one: a reader of the old file (and a
// crash mid-save) still has the old text whole.
TEST_F(HostSmoke, ASaveReplacesTheFileWholeAndShowsNoWarning) {
    const std::string path = rootDir + "/quorvan_net_source_config.json";
    const std::string text = R"({"server":"","servers":{"http://a:1":{"token":"kept"}},"dcRemove":true})";
    writeSettings(text);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    std::ifstream before(path);
    load();
    sigpath::sourceManager.selectSource(kSource);
    EXPECT_FALSE(showsSettingsWarning());
    unload();
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), text) << "the old file was rewritten in place";
    const std::string saved = fileText(path);
    EXPECT_NE(saved, text) << "saved in the document's own layout";
    EXPECT_NE(saved.find("\"token\": \"kept\""), std::string::npos) << saved;
    for (const auto& entry : std::filesystem::directory_iterator(rootDir))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
}

// Reads the host's IQ front end until enough samples arrived or the time ran out.
class IqReader {
public:
    explicit IqReader(size_t wanted) : wanted_(wanted) {
        sigpath::iqFrontEnd.bindIQStream(&stream_);
        thread_ = std::thread([this] { run(); });
    }
    ~IqReader() {
        stream_.stopReader();
        thread_.join();
        sigpath::iqFrontEnd.unbindIQStream(&stream_);
    }

    // True when `wanted` samples arrived within the time.
    bool wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return done_.wait_for(lock, limit, [this] { return samples_.size() >= wanted_; });
    }

    std::vector<dsp::complex_t> samples() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }

private:
    void run() {
        for (;;) {
            const int n = stream_.read();
            if (n < 0) return;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (samples_.size() < wanted_) samples_.insert(samples_.end(), stream_.readBuf, stream_.readBuf + n);
            }
            stream_.flush();
            done_.notify_all();
        }
    }

    size_t wanted_;
    dsp::stream<dsp::complex_t> stream_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<dsp::complex_t> samples_;
    std::thread thread_;
};

TEST_F(HostSmoke, StreamsTheSimulatorIntoTheFrontEnd) {
    sim_test::SimProcess sim;
    const std::string server = "http://127.0.0.1:" + std::to_string(sim.port());
    writeSettings(R"({"server": ")" + server + R"(", "dcRemove": true, "servers": {")" + server +
                  R"(": {"serial": "SIM1A0001", "rate": 2000000, "margin": 0, "grdb": 40, "agc": false}}})");
    load();
    sigpath::sourceManager.selectSource(kSource);
    sigpath::sourceManager.tune(100000000);

    IqReader reader(400000);
    const size_t mark = sim.mark();
    sigpath::sourceManager.start();
    EXPECT_NE(sim.waitForLine("init", mark, 10000), "");
    ASSERT_TRUE(reader.wait(std::chrono::seconds(20))) << "too few samples reached the front end";
    sigpath::sourceManager.stop();
    EXPECT_NE(sim.waitForLine("disconnect", mark, 10000), "");

    // The air holds a -20 dBFS tone 200 kHz above the centre: far above silence, finite.
    double power = 0;
    const std::vector<dsp::complex_t> got = reader.samples();
    for (const dsp::complex_t& s : got) {
        ASSERT_TRUE(std::isfinite(s.re) && std::isfinite(s.im));
        power += double(s.re) * s.re + double(s.im) * s.im;
    }
    power /= double(got.size());
    EXPECT_GT(10 * std::log10(power), -30.0);
    EXPECT_LT(10 * std::log10(power), 0.0);
}

// Polls the simulator until its receiver list contains `text` or the time runs out.
bool receiversShow(sim_test::SimProcess& sim, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (sim.command("receivers").find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(HostSmoke, TuningReachesTheReceiverAndASecondStartIsIgnored) {
    sim_test::SimProcess sim;
    const std::string server = "http://127.0.0.1:" + std::to_string(sim.port());
    writeSettings(R"({"server": ")" + server + R"(", "servers": {")" + server +
                  R"(": {"serial": "SIM1A0001", "rate": 2000000}}})");
    load();
    sigpath::sourceManager.selectSource(kSource);
    IqReader reader(1);

    // A tune while idle is what the next start asks for.
    sigpath::sourceManager.tune(99700000);
    const size_t mark = sim.mark();
    sigpath::sourceManager.start();
    sigpath::sourceManager.start();
    ASSERT_NE(sim.waitForLine("init", mark, 10000), "");
    EXPECT_TRUE(receiversShow(sim, "serial=SIM1A0001 running=1 users=1 controller=1 rate=2000000 rf=99700000"));

    // A tune while streaming travels to the server.
    sigpath::sourceManager.tune(100600000);
    EXPECT_TRUE(receiversShow(sim, "rf=100600000"));
    EXPECT_TRUE(reader.wait(std::chrono::seconds(20)));
    sigpath::sourceManager.stop();
    EXPECT_NE(sim.waitForLine("disconnect", mark, 10000), "");
}

}  // namespace
