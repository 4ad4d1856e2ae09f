#pragma once

// What the platforms' private-file code shares: the words of its errors.

#include <string>

#include "net/private_file.h"

namespace quorvan_net {

enum class FileAction { kRead, kWrite };

// "cannot read PATH: DETAIL"; without a detail, the problem's own words.
FileError fileError(FileAction action, const std::string& path, FileProblem problem, const std::string& detail = "");

}  // namespace quorvan_net
