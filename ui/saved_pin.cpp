#include "ui/saved_pin.h"

#include "net/fingerprint_text.h"

namespace quorvan_ui {

SavedPin checkSavedPin(const std::string& saved, const std::string& serverKey) {
    SavedPin result;
    if (saved.empty() || quorvan_net::isFingerprintText(saved)) {
        result.pin = saved;
        return result;
    }
    // The text itself is left out of the log: a hand-edited file may hold anything.
    result.logLine = "Quorvan Net: ignoring the certificate pin saved for " + serverKey +
                     ": it is not a SHA-256 fingerprint (" + quorvan_net::kFingerprintForm + ")";
    return result;
}

}  // namespace quorvan_ui
