#pragma once

#include <string>

namespace win_test {

// For a case that needs a process of its own (nothing started, nothing cached yet):
// the case runs again, alone, in a new process of this program, and fails here when
// it fails there.
//   if (win_test::ranInFreshProcess()) return;
// True here once it has run there; false in the fresh process, which goes on.
bool ranInFreshProcess();
bool isFreshProcess();
void runThisCaseInFreshProcess(const std::string& value = "1");
// What runThisCaseInFreshProcess passed on.
std::string freshProcessValue();

}  // namespace win_test
