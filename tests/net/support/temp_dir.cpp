/*
 * Creates a uniquely named directory under /tmp and removes its whole tree on destruction, with
 * whole-file write and read helpers used for configs and served files.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <ftw.h>
#include <unistd.h>

namespace net_test {

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}  // namespace

TempDir::TempDir() {
    // mkdtemp replaces the six trailing X characters in place, so the name must be a writable,
    // null-terminated buffer.
    std::vector<char> name{'/', 't', 'm', 'p', '/', 'q', 'n', 'e', 't', '-', 'X', 'X', 'X', 'X', 'X', 'X', '\0'};
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name.data();
}

// FTW_DEPTH visits a directory's contents before the directory itself, so each directory is empty
// when remove reaches it; FTW_PHYS removes symbolic links without following them.
TempDir::~TempDir() { ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    // Checked after writing, so a failed open and a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace net_test
