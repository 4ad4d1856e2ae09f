/*
 * Reads an access token from a private file capped at 4096 bytes, strips every trailing CR and LF,
 * and throws when nothing is left.
 */
#include "net/token_file.h"

#include "net/private_file_parts.h"

namespace quorvan_net {

namespace {

constexpr size_t kMaxTokenFileBytes = 4096;

}  // namespace

std::string readTokenFile(const std::string& path) {
    std::string token = readPrivateFile(path, kMaxTokenFileBytes);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    if (token.empty()) throw fileError(FileAction::kRead, path, FileProblem::kSystem, "it holds no token");
    return token;
}

}  // namespace quorvan_net
