/*
 * Runs the tool through the shell with standard error redirected to errPath, and reports this
 * process's id.
 */
#include "tool_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace tool_process {

int runTool(const std::string& args, const std::string& errPath) {
    const std::string cmd = std::string(QUORVAN_NET_TOOL) + " " + args + " 2> " + errPath;
    const int status = std::system(cmd.c_str());
    // A child ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int processId() { return static_cast<int>(::getpid()); }

}  // namespace tool_process
