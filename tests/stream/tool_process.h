#pragma once

#include <string>

// The command-line tool started as a user starts it, one platform file each.
namespace tool_process {

// Runs quorvan-net with args (one command line, blanks between arguments) and its standard
// error written to errPath; the exit status, or -1 when it did not end by itself.
int runTool(const std::string& args, const std::string& errPath);

int processId();

}  // namespace tool_process
