#include <gui/smgui.h>

#include "module/quorvan_net_source_module.h"

namespace quorvan_module {

// Placeholder until the connection, receiver and status panels exist.
void QuorvanNetSourceModule::drawMenu() {
    SmGui::Text(address[0] != '\0' ? address : "No server chosen");
    if (!errorText.empty()) SmGui::Text(errorText.c_str());
}

}  // namespace quorvan_module
