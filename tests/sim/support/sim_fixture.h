/*
 * Gives each test its own simulator process and a temporary directory, made only when first
 * needed, for dumps and token files. startSim or startSimWithDump must run before connect, which
 * needs the simulator's port. TearDown stops the simulator and fails the test if it did not exit
 * cleanly. Only then does it drop the process and, last, the directory.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "support/sim_client.h"
#include "support/sim_process.h"

namespace sim_test {

// One simulator per test, with a private directory for its dumps and token files.
class SimFixture : public ::testing::Test {
protected:
    void TearDown() override {
        if (sim) {
            EXPECT_TRUE(sim->stop()) << "the simulator did not stop cleanly";
        }
        // The process is released before `dir`, so the directory it writes into outlives it.
        sim.reset();
        dir.reset();
    }

    const std::string& tempDir() {
        // The directory is made on the first call and reused after that.
        if (!dir) dir = std::make_unique<test_common::TempDir>("quorvan-sim-test");
        return dir->path();
    }

    void startSim(std::vector<std::string> args = {}) { sim = std::make_unique<SimProcess>(args); }

    // Started with --dump-dir: user N's intended values are in dumpPath(N).
    void startSimWithDump(std::vector<std::string> args = {}) {
        // The flag goes after the caller's arguments.
        args.push_back("--dump-dir");
        args.push_back(tempDir());
        startSim(args);
    }
    std::string dumpPath(int userId) { return tempDir() + "/user-" + std::to_string(userId) + ".bin"; }

    template <class T>
    std::vector<T> readDump(int userId) {
        std::ifstream in(dumpPath(userId), std::ios::binary);
        std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Trailing bytes that don't fill a whole T are dropped, and a missing file gives an empty
        // vector.
        std::vector<T> values(raw.size() / sizeof(T));
        std::memcpy(values.data(), raw.data(), values.size() * sizeof(T));
        return values;
    }

    std::unique_ptr<SimClient> connect(const std::string& token = "", bool greet = true) {
        // This dereferences `sim`, so a simulator must already be started.
        auto c = std::make_unique<SimClient>(sim->port());
        if (greet) c->greet(token);
        return c;
    }

    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<test_common::TempDir> dir;
};

// Builds the same selection arguments that SimClient::start sends, for tests that call
// SelectDevice themselves.
inline std::string serialArgs(const std::string& serial, int tuner = 1) {
    return ",\"serial\":\"" + serial + "\",\"tuner\":" + std::to_string(tuner) +
           ",\"rspDuoMode\":1,\"rspDuoSampleFreq\":0";
}

}  // namespace sim_test
