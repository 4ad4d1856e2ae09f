/*
 * Appends byte vectors to a file opened for appending at construction, flushing each write and
 * closing it on destruction.
 */
#include "dump_file.h"

namespace quorvan_sim {

DumpFile::DumpFile(const std::string& path) : file_(std::fopen(path.c_str(), "ab")) {}

DumpFile::~DumpFile() {
    if (file_) std::fclose(file_);
}

void DumpFile::append(const std::vector<uint8_t>& bytes) {
    if (!file_ || bytes.empty()) return;
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::fflush(file_);
}

}  // namespace quorvan_sim
