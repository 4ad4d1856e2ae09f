#pragma once

// The plug-in's settings document: each server's kept choices under its key, the server
// used last, and the local DC removal.

#include <set>
#include <string>

#include "ui/server_prefs.h"

namespace quorvan_module {

// The kept choices of the server `key`; for one never kept, or a malformed entry's
// members, those of a new server.
quorvan_ui::ServerPrefs loadServerPrefs(const std::string& key);
// Keeps them, and `key` as the server used last.
void saveServerPrefs(const std::string& key, const quorvan_ui::ServerPrefs& prefs);
std::set<std::string> savedServerKeys();

std::string lastServer();
bool savedDcRemoval(bool fallback);
void saveDcRemoval(bool remove);

}  // namespace quorvan_module
