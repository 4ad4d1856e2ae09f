#pragma once

#include <string>

namespace test_common {

// A fresh directory under the system's temporary directory ($TMPDIR on POSIX), removed
// with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "quorvan-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole file, bytes as they are; "" when it cannot be read.
std::string readFile(const std::string& path);
// Throws when the file cannot be written.
void writeFile(const std::string& path, const std::string& content);

}  // namespace test_common
