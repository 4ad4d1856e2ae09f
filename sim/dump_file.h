#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quorvan_sim {

// A file the values a user must reconstruct are appended to (tests compare them with what
// the client decoded). Closed with its owner; one that cannot be opened takes nothing.
class DumpFile {
public:
    explicit DumpFile(const std::string& path);
    ~DumpFile();
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    // Flushed at once: a test reads the file while the stream goes on.
    void append(const std::vector<uint8_t>& bytes);

private:
    std::FILE* file_ = nullptr;
};

}  // namespace quorvan_sim
