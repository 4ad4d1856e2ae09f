#pragma once

// An access token kept in a file of its own, so that it stays off command lines and device
// strings.

#include <string>

namespace quorvan_net {

// The token in `path`: a private file (see private_file.h) of at most a few KiB, without its
// trailing CR and LF. Throws FileError, also for a file that holds no token.
std::string readTokenFile(const std::string& path);

}  // namespace quorvan_net
