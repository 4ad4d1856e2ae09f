#pragma once

// Pins reach the menu from the settings file, which a user may edit by hand, and from the
// trust button. Only a fingerprint in the form a certificate error gives is ever sent.

#include <string>

namespace quorvan_ui {

struct SavedPin {
    std::string pin;      // the pin to use; "" when none was saved or it was malformed
    std::string logLine;  // why a saved pin was dropped; "" when it was not
};

SavedPin checkSavedPin(const std::string& saved, const std::string& serverKey);

}  // namespace quorvan_ui
