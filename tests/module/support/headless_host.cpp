/*
 * Runs the host core once per process as a gtest global environment and offers helpers the tests
 * share. Setup makes a temporary root and parses the core's arguments with --root pointing at it.
 * It then starts the IQ front end on an idle stream and puts SmGui in server mode; teardown stops
 * the front end and deletes the root. The settings helpers read and write the plug-in's JSON file
 * under that root. IqTap copies front-end samples on its own thread into a bounded buffer,
 * RetuneLog records the source manager's retunes, and HostTest loads and unloads the plug-in
 * around each test.
 */
#include "headless_host.h"

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <core.h>
#include <gui/smgui.h>
#include <signal_path/signal_path.h>

namespace module_test {

namespace {

// Passed to the front end as its FFT size and used to size the buffer acquireFft hands out.
constexpr int kFftSize = 8192;
constexpr double kIdleRate = 1000000;
float fftBuffer[kFftSize];
float* acquireFft(void*) { return fftBuffer; }
// The buffer is static, so there is nothing to release.
void releaseFft(void*) {}

// The core's globals exist once per process, so the host is set up once, before the first
// test, and its front end stopped after the last (before those globals are destroyed).
class HostEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own buffer is
        // passed.
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvan-host-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        // Every argument must be defined before parse, or --root would be rejected.
        core::args.defineAll();
        std::string arg0 = "module_host", arg1 = "--root", arg2 = root;
        // A null-terminated argv with argc 3, as main would receive it.
        char* argv[] = {arg0.data(), arg1.data(), arg2.data(), nullptr};
        ASSERT_EQ(core::args.parse(3, argv), 0);
        // Input comes from `idle` at kIdleRate; the FFT goes into fftBuffer through the two
        // callbacks.
        sigpath::iqFrontEnd.init(&idle, kIdleRate, false, 1, false, kFftSize, 20, IQFrontEnd::FFTWindow::NUTTALL,
                                 acquireFft, releaseFft, nullptr);
        sigpath::iqFrontEnd.start();
        // Server mode is what lets MenuUser record draw lists; GuiWindow switches to window mode
        // only for its own lifetime.
        SmGui::init(true);
    }

    void TearDown() override {
        sigpath::iqFrontEnd.stop();
        std::filesystem::remove_all(root);
    }

    std::string root;
    dsp::stream<dsp::complex_t> idle;
};

// Registering at static initialisation makes gtest run SetUp before the first test; gtest takes
// ownership of the object.
HostEnvironment* const environment =
    static_cast<HostEnvironment*>(::testing::AddGlobalTestEnvironment(new HostEnvironment));

}  // namespace

// Empty until the environment's SetUp has run.
const std::string& hostRoot() { return environment->root; }

std::string settingsPath() { return hostRoot() + "/quorvan_net_source_config.json"; }

nlohmann::json readSettings() {
    std::ifstream in(settingsPath());
    // A missing file gives null.
    if (!in) return nullptr;
    std::stringstream text;
    text << in.rdbuf();
    // Exceptions are turned off, so text that is not JSON does not throw.
    return nlohmann::json::parse(text.str(), nullptr, false);
}

// The temporary stream closes at the end of the statement, so the file is complete on return.
void writeSettings(const std::string& text) { std::ofstream(settingsPath()) << text; }

// A missing file is not an error here.
void removeSettings() { std::filesystem::remove(settingsPath()); }

double hostSampleRate() { return sigpath::iqFrontEnd.getSampleRate(); }

IqTap::IqTap(size_t capacity) : capacity_(capacity) {
    // Bound before the reader thread starts, so the first read already has a writer.
    sigpath::iqFrontEnd.bindIQStream(&stream_);
    thread_ = std::thread([this] { run(); });
}

IqTap::~IqTap() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so that a reader waiting in hold sees it and wakes.
        stopping_ = true;
    }
    arrived_.notify_all();
    // Makes the blocked read return a negative count, so run returns and join can finish.
    stream_.stopReader();
    thread_.join();
    // Unbound only after the thread has stopped, so the front end no longer writes to a stream
    // about to be destroyed.
    sigpath::iqFrontEnd.unbindIQStream(&stream_);
}

void IqTap::run() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // While held, nothing is read or flushed, so the front end's writes block; stopping
            // overrides the hold.
            arrived_.wait(lock, [this] { return !held_ || stopping_; });
        }
        const int n = stream_.read();
        if (n < 0) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // kept_ never exceeds capacity_, and the surplus is counted but dropped. With capacity
            // 10, 8 kept and n 5, 2 samples are kept and total_ grows by 5.
            const size_t room = capacity_ - kept_.size();
            kept_.insert(kept_.end(), stream_.readBuf, stream_.readBuf + std::min(room, size_t(n)));
            total_ += uint64_t(n);
        }
        // The flush after the copy is what releases the writer for its next block.
        stream_.flush();
        arrived_.notify_all();
    }
}

void IqTap::restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the kept samples are forgotten; total_ keeps counting.
    kept_.clear();
}

bool IqTap::waitFor(size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is capped at the capacity, so a wait for more than the buffer holds succeeds once
    // it is full. Returns false on timeout.
    return arrived_.wait_for(lock, limit, [&] { return kept_.size() >= std::min(count, capacity_); });
}

std::vector<dsp::complex_t> IqTap::samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_;
}

void IqTap::hold(bool held) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ = held;
    }
    // Wakes run after a release from hold.
    arrived_.notify_all();
}

uint64_t IqTap::total() {
    std::lock_guard<std::mutex> lock(mutex_);
    return total_;
}

// Binds with this as context; the destructor unbinds before the members go away.
RetuneLog::RetuneLog() : handler_(&RetuneLog::onRetune, this) { sigpath::sourceManager.onRetune.bindHandler(&handler_); }

RetuneLog::~RetuneLog() { sigpath::sourceManager.onRetune.unbindHandler(&handler_); }

// Runs on whichever thread retunes, hence the lock.
void RetuneLog::onRetune(double frequency, void* ctx) {
    auto* log = static_cast<RetuneLog*>(ctx);
    std::lock_guard<std::mutex> lock(log->mutex_);
    log->frequencies_.push_back(frequency);
}

std::vector<double> RetuneLog::frequencies() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frequencies_;
}

void HostTest::SetUp() { removeSettings(); }

void HostTest::TearDown() {
    // Only when still loaded, so a test that already unloaded is not unloaded twice.
    if (loaded_) unload();
}

void HostTest::load() {
    module = core::moduleManager.loadModule(QUORVAN_PLUGIN_PATH);
    // dlerror gives the loader's reason when the library did not open.
    ASSERT_NE(module.handle, nullptr) << dlerror();
    ASSERT_STREQ(module.info->name, "quorvan_net_source");
    // The instance gets kInstance, which differs from the module's name.
    ASSERT_EQ(core::moduleManager.createInstance(kInstance, module.info->name), 0);
    loaded_ = true;
}

void HostTest::unload() {
    // ASSERT returns from this function at once when nothing is loaded.
    ASSERT_TRUE(loaded_);
    // Cleared first, so TearDown does not retry after a failure below.
    loaded_ = false;
    EXPECT_EQ(core::moduleManager.deleteInstance(kInstance), 0);
    module.end();
    core::moduleManager.modules.erase(module.info->name);
    // The library is closed last, after its end and the manager's entry, so none of its code runs
    // afterwards.
    dlclose(module.handle);
}

void HostTest::loadAndSelect() {
    load();
    // An ASSERT in load only leaves load, so the failure is checked here before selecting.
    if (HasFatalFailure()) return;
    sigpath::sourceManager.selectSource(kSource);
}

}  // namespace module_test
