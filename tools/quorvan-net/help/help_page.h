#pragma once

// Each command's help page: its manual on standard output for --help, and its synopsis
// alone under a usage error. The texts live one file per command (*_help.cpp).

#include <string>
#include <vector>

#include "args/command_line.h"

namespace help {

struct Page {
    const char* command;  // "stream"
    const char* summary;  // one line, for NAME and the command list
    // Lines without indentation; continuation lines start with four blanks.
    const char* synopsis;
    // The sections' texts, each line indented by four.
    const char* description;
    const char* options;
    const char* exitStatus;
    const char* examples;
    bool takesLink = false;  // adds the LINK section: the forms a server link takes
};

extern const Page kDecodeHelp, kEncodeHelp, kGenerateHelp, kAnalyseHelp, kFetchHelp, kWsHelp, kProbeHelp,
    kStreamHelp, kDiscoverHelp;

// Every command's page, in the order the command list shows them.
const std::vector<const Page*>& pages();
// nullptr for a name that is no command.
const Page* find(const std::string& command);

// The whole manual page.
std::string manual(const Page& page);
// "usage: SYNOPSIS" and where the whole page is, for under a usage error.
std::string shortUsage(const Page& page);
// Both, for args::endsHere.
args::Usage usage(const Page& page);

}  // namespace help
