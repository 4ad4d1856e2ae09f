// A server's words on every road to the user's terminal: probe reports, refusals, close
// reasons, control answers and the serials in a mistake's text. A hostile server's escapes
// are shown, never obeyed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "client/error_text.h"
#include "client/receiver_check.h"
#include "net/clean_text.h"
#include "net/net_error.h"
#include "probe_report.h"
#include "protocol/close_codes.h"
#include "stream_command/take_report.h"

namespace {

using quorvan_net::cleanText;
using quorvan_net::TextLayout;

// Sets the title, clears the screen, rewrites the line above, writes the clipboard, then the
// same in C1 form (8-bit and UTF-8) and a right-to-left override.
const std::string kHostile =
    "A\x1B]0;owned\x07\x1B[2J\r\x1B[1A\x1B[2K\x1B]52;c;b3duZWQ=\x07\x9B" "2J\xC2\x9B" "2J\xC2\x9D" "0;t\xC2\x9C"
    "\xE2\x80\xAEtxt.exe";

// Output is safe when the cleaner has nothing left to do in it.
void expectClean(const std::string& output, TextLayout layout = TextLayout::kLine) {
    EXPECT_EQ(cleanText(output, layout), output);
    EXPECT_EQ(output.find('\x1B'), std::string::npos) << output;
    EXPECT_NE(output.find("\\x1b]0;owned"), std::string::npos) << "the escape is shown: " << output;
}

quorvan_net::ServerInfo hostileInfo() {
    quorvan_net::ServerInfo info;
    quorvan_net::Receiver r;
    r.serial = kHostile;
    r.name = kHostile;
    r.hwVer = 129;
    r.rates = {2e6};
    info.receivers = {r};
    return info;
}

TEST(ServerText, EveryOutputOfServerTextIsCleaned) {
    const quorvan_net::ServerLink link{false, "10.0.0.2", 8073, "", "s3cret"};
    const struct {
        const char* road;
        std::function<std::string()> output;
        TextLayout layout;
    } roads[] = {
        {"probe text report", [] { return probe_report::text("http://h", hostileInfo()); }, TextLayout::kBlock},
        {"probe JSON report", [] { return probe_report::json("http://h", hostileInfo()); }, TextLayout::kLine},
        {"serials in a mistake's text",
         [] {
             quorvan_net::StreamRequest asked;
             asked.serial = "X";
             return receiver_check::problem(hostileInfo(), asked);
         },
         TextLayout::kLine},
        {"close reason in a probe",
         [] {
             return quorvan_net::userErrorText(quorvan_net::ClosedError(kHostile, 4000), quorvan_net::ErrorSetting::kProbe);
         },
         TextLayout::kLine},
        {"close reason in a stream",
         [] {
             return quorvan_net::userErrorText(quorvan_net::ClosedError(kHostile, 4000), quorvan_net::ErrorSetting::kStream);
         },
         TextLayout::kLine},
        {"full server's reason",
         [] {
             return quorvan_net::userErrorText(quorvan_net::ClosedError(kHostile, quorvan_net::kCloseServerFull),
                                               quorvan_net::ErrorSetting::kProbe);
         },
         TextLayout::kLine},
        {"refusal or certificate text",
         [] {
             return quorvan_net::userErrorText(quorvan_net::CertError("not trusted: " + kHostile, "ab"),
                                               quorvan_net::ErrorSetting::kStream);
         },
         TextLayout::kLine},
        {"control refused",
         [&link] {
             quorvan_net::ClientStatus status;
             status.controlKnown = true;
             status.mayTakeControl = true;
             status.takeAnswers = 1;
             status.takeRefusal = kHostile;
             uint64_t seen = 0;
             stream_control::TakeReport report;
             stream_control::takeReport(status, link, seen, report);
             return report.text + "\n" + report.json;
         },
         TextLayout::kBlock},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        expectClean(road.output(), road.layout);
    }
}

}  // namespace
