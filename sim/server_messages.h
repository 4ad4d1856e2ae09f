#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hub_state.h"

namespace quorvan_sim {

// Every JSON text the simulator sends, built one way; members in the order clients expect.

std::string welcomeMessage(bool channels, int maxMargin);
std::string devicesMessage(const std::vector<std::unique_ptr<Receiver>>& receivers);
// records: the receiver whose "dev", "a" (and "b") go with the reply; may be null.
std::string replyMessage(int64_t id, const std::string& fn, int err, const std::string& lastError,
                         const Receiver* records);
std::string paramsMessage(const Receiver& r);
std::string controlMessage(const Receiver& r, int userId, bool may);
std::string eventMessage(int event, const std::string& serial);
std::string minMarginMessage(int applied, int best);
// The gain facts of receivers other than SDRplay ones; empty for those.
std::string infoMessage(const ReceiverModel& model);
// The full band's format, before its first packet and after every restart.
std::string streamMessage(double sampleRate);

struct ChanAnnouncement {
    double rfHz = 0;
    double centreOffsetHz = 0;
    bool moveOnly = false;  // only the new offset, from the packet stamped atNs on
    int64_t atNs = 0;
    double sampleRate = 0;
    int decimation = 1;
    double deviceRate = 0;
};
std::string chanMessage(const ChanAnnouncement& c);

// The HTTP description.
std::string descriptionMessage(const std::string& ws, int maxMargin);

}  // namespace quorvan_sim
