#pragma once

// Network namespaces for tests (Linux, as root, through iproute2's ip). Test namespaces are
// named PREFIX + PID + ...: those whose creating test process is gone (killed at a time-out
// before its clean-up) are deleted by the next run.

#include <string>
#include <utility>
#include <vector>

#include "common/deadline.h"

namespace test_common {

// iproute2's ip; "" when it is not installed.
std::string ipProgram();
// Why namespace tests cannot run here ("" when they can): not root, no `ip`.
std::string netnsUnavailableReason();

// Runs a command to its end; throws std::runtime_error naming it when it fails.
void runChecked(const std::vector<std::string>& argv);
// `argv` run inside namespace `ns` through `ip netns exec`.
std::vector<std::string> insideNamespace(const std::string& ns, const std::vector<std::string>& argv);
// Deletes a namespace (and so the veth ends in it); a failure is ignored.
void deleteNamespace(const std::string& ns);
// A base for new namespace names, unique in this run: `prefix` + PID + "-" + serial. Deletes
// first the namespaces named `prefix` + PID of a process that is gone.
std::string freshNamespaceBase(const std::string& prefix);

// A link in a namespace: (namespace, link name).
using NamespaceLink = std::pair<std::string, std::string>;
// True once every link is up (carrier included); false when one is not by the deadline.
bool waitForLinksUp(const std::vector<NamespaceLink>& links, Deadline deadline);

// Moves the calling thread (only it, and the threads it starts later) into namespace `ns`;
// throws when it cannot.
void enterNamespace(const std::string& ns);

}  // namespace test_common
