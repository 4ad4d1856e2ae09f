#pragma once

#include <string>

namespace netns_test {

// Makes the interface hand out whole frames: checksums filled in and no segments larger than
// the MTU, so a relay that reads them raw can send them on unchanged and lose them one by
// one. Run inside the interface's namespace. "" on success, else what failed.
std::string sendPlainFrames(const std::string& interfaceName);

}  // namespace netns_test
