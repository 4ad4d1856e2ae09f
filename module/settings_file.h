#pragma once

// The settings file keeps access tokens in plain text. The plug-in alone reads and writes it
// (the host's manager only holds the document in memory): owner-only, never through a link,
// and saved through a temporary file and a rename, so that a crash keeps the old text whole.

#include <string>

#include <config.h>

namespace quorvan_module {

// Reads `path` into the document, `defaults` when the file is missing or not JSON (then
// written). A file that cannot be made private (a link, another user's, not a regular file)
// or not read is left alone: the settings, tokens included, then live for this session only.
void loadSettingsFile(const std::string& path, const json& defaults);

// Writes the document, after each change and at the end; nothing while the settings live for
// this session only. A failed save is logged and ends saving for the session.
void saveSettingsFile();

// "" while the settings are saved; else why they are kept for this session only.
std::string settingsFileProblem();

}  // namespace quorvan_module
