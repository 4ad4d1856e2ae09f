#pragma once

// The settings file keeps access tokens in plain text: only its owner may read it.

#include <string>

namespace quorvan_module {

// Creates the file with `initialText` when it is missing, owner-only from the first byte,
// and makes an existing one owner-only. The host's later saves rewrite it in place, which
// keeps the mode.
void protectSettingsFile(const std::string& path, const std::string& initialText);

}  // namespace quorvan_module
