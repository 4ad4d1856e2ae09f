#pragma once

#include <string>
#include <vector>

namespace win_test {

// Adds a CA certificate to the current user's "Root" system store for its lifetime,
// so that the system's chain engine trusts what it signed; removed again on every path.
// Wine's default chain engine reads that store once per process, at its first use:
// add the root before the process builds any chain. (Real Windows asks the user
// before this store changes; wine does not.)
class TrustedRoot {
public:
    explicit TrustedRoot(std::vector<unsigned char> der);
    ~TrustedRoot();
    TrustedRoot(const TrustedRoot&) = delete;
    TrustedRoot& operator=(const TrustedRoot&) = delete;

    // Empty when the certificate was added, else why not.
    const std::string& error() const { return error_; }

private:
    std::vector<unsigned char> der_;
    std::string error_;
};

// Whether the current user's Root store holds the certificate where Windows keeps
// it: the registry key named by its SHA-1 thumbprint.
bool rootRegistryHolds(const std::vector<unsigned char>& der);

}  // namespace win_test
