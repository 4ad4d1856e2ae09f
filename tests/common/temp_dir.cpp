/*
 * Makes a fresh directory under the system temporary directory and removes it, with everything
 * inside, when the object is destroyed; readFile and writeFile move whole files in binary mode.
 * Each name is the caller's prefix plus a per-process random seed in hex and a running counter, so
 * parallel test processes and repeated constructions differ.
 */
#include "common/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace test_common {

namespace {

namespace fs = std::filesystem;

// Names nobody else picks: parallel test processes share the temporary directory.
std::string uniqueSuffix() {
    // The counter is atomic so constructions on several threads still get distinct numbers; the
    // seed is drawn once per process.
    static std::atomic<unsigned> serial{0};
    static const unsigned seed = std::random_device{}();
    std::ostringstream text;
    text << std::hex << seed << '-' << serial++;
    return text.str();
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    const fs::path base = fs::temp_directory_path();
    // create_directory returns false when the name is taken, so a clash moves on to the next
    // serial; after 100 failed attempts construction throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path candidate = base / (prefix + "-" + uniqueSuffix());
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path_ = candidate.generic_string();
            return;
        }
    }
    throw std::runtime_error("cannot make a directory under " + base.string());
}

TempDir::~TempDir() {
    // Errors are swallowed so the destructor never throws, even if the directory is already gone.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace test_common
