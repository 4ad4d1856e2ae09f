/*
 * Checks a stream request against what a server offers: receiver_check::problem returns an empty
 * string for a request the server can serve, or else one line naming the option and what is
 * offered instead. Each parameter row sets a serial, tuner, rate and narrow rate against the four
 * receivers built by server(), with or without narrow channels. The rows show rates accepted from
 * 62.5k up to the largest rate a receiver offers, with listed rates capped by its maximum.
 * Separate tests cover optionRate's unit suffixes and find's exact, case-sensitive match on the
 * serial.
 */
#include <gtest/gtest.h>

#include <string>

#include "client/receiver_check.h"

namespace {

using quorvan_net::Receiver;
using quorvan_net::ServerInfo;
using quorvan_net::StreamRequest;

// The four receivers span the cases problem() has to tell apart: RTX has only a list of rates, DUO
// a list with a maximum below its largest entry, OPEN only a maximum, and BARE neither. Their
// order is the order in which the noSuchReceiver message lists them.
ServerInfo server(bool channels = true) {
    ServerInfo info;
    info.channels = channels;
    Receiver rtl;
    rtl.serial = "RTX";
    rtl.rates = {62500, 125000, 250000, 500000, 1000000, 2000000, 5000000, 10000000};
    Receiver duo;
    duo.serial = "DUO";
    duo.dualTuner = true;
    duo.rates = {2000000, 4000000, 8000000};
    duo.maxRate = 4000000;
    Receiver open;
    open.serial = "OPEN";
    open.maxRate = 6000000;
    Receiver bare;
    bare.serial = "BARE";
    info.receivers = {rtl, duo, open, bare};
    return info;
}

// An empty problem means the request is expected to pass.
struct CheckCase {
    const char* what;
    const char* serial;
    int tuner;
    double rate;
    double narrowRate;
    bool channels;
    const char* problem;
};

// Lets gtest print a failing parameter by its label instead of by its raw bytes.
std::ostream& operator<<(std::ostream& out, const CheckCase& c) { return out << c.what; }

class ReceiverCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ReceiverCheck, NamesWhatTheServerOffers) {
    const CheckCase& c = GetParam();
    StreamRequest request;
    request.serial = c.serial;
    request.tuner = c.tuner;
    request.rate = c.rate;
    request.narrowRate = c.narrowRate;
    EXPECT_EQ(receiver_check::problem(server(c.channels), request), c.problem);
}

// For DUO, 8M is listed but above its 4M maximum, so the message offers only 2M and 4M. 3e6 for
// RTX and 5e5 for DUO are unlisted yet pass, while 1e4 and 5e4 fall below 62.5k and fail. In the
// last row the band rate fails first, so that error is the one shown instead of the narrow-rate
// one.
INSTANTIATE_TEST_SUITE_P(
    Requests, ReceiverCheck,
    ::testing::Values(
        CheckCase{"listed", "RTX", 1, 2e6, 0, true, ""},
        CheckCase{"smallestListed", "RTX", 1, 62500, 0, true, ""},
        CheckCase{"unlisted", "RTX", 1, 1e4, 0, true, "--rate 10k: RTX offers 62.5k, 125k, 250k, 500k, 1M, 2M, 5M, 10M"},
        CheckCase{"aboveAll", "RTX", 1, 2e7, 0, true, "--rate 20M: RTX offers 62.5k, 125k, 250k, 500k, 1M, 2M, 5M, 10M"},
        CheckCase{"listedAboveMaximum", "DUO", 1, 8e6, 0, true, "--rate 8M: DUO offers 2M, 4M"},
        CheckCase{"secondTuner", "DUO", 2, 4e6, 0, true, ""},
        CheckCase{"oneTuner", "RTX", 2, 2e6, 0, true, "RTX has one tuner only"},
        CheckCase{"onlyAMaximum", "OPEN", 1, 5.5e6, 0, true, ""},
        CheckCase{"aboveTheMaximum", "OPEN", 1, 8e6, 0, true, "--rate 8M: OPEN offers at most 6M"},
        CheckCase{"nothingListed", "BARE", 1, 2.048e6, 0, true, ""},
        CheckCase{"nothingListedTooLow", "BARE", 1, 1e4, 0, true, "--rate 10k: no receiver runs below 62.5k"},
        CheckCase{"noSuchReceiver", "NONE", 1, 2e6, 0, true,
                  "no receiver NONE on this server (it has: RTX, DUO, OPEN, BARE)"},
        CheckCase{"narrow", "RTX", 1, 2e6, 250000, true, ""},
        CheckCase{"narrowWithoutChannels", "RTX", 1, 2e6, 250000, false, "this server does not offer narrow channels"},
        CheckCase{"narrowerThanTheBand", "RTX", 1, 2e6, 5e6, true,
                  "--narrow 5M: wider than the band it is cut from (--rate 2M)"},
        CheckCase{"betweenListed", "RTX", 1, 3e6, 0, true, ""},
        CheckCase{"belowTheListButNotTooLow", "DUO", 1, 5e5, 0, true, ""},
        CheckCase{"belowTheLowest", "DUO", 1, 5e4, 0, true, "--rate 50k: DUO offers 2M, 4M"},
        CheckCase{"narrowWithABandAboveAll", "RTX", 1, 2e7, 250000, true,
                  "--rate 20M: RTX offers 62.5k, 125k, 250k, 500k, 1M, 2M, 5M, 10M"}));

// Picks k, M or G and drops trailing zeros: 62500 becomes 62.5k and 2048000 becomes 2.048M. Below
// 1000, such as 500, there is no suffix.
TEST(OptionRate, WritesRatesAsTheOptionsTakeThem) {
    EXPECT_EQ(receiver_check::optionRate(62500), "62.5k");
    EXPECT_EQ(receiver_check::optionRate(2048000), "2.048M");
    EXPECT_EQ(receiver_check::optionRate(1e9), "1G");
    EXPECT_EQ(receiver_check::optionRate(500), "500");
    EXPECT_EQ(receiver_check::optionRate(912000), "912k");
}

TEST(ReceiverCheckFind, FindsBySerial) {
    const ServerInfo info = server();
    ASSERT_NE(receiver_check::find(info, "DUO"), nullptr);
    EXPECT_TRUE(receiver_check::find(info, "DUO")->dualTuner);
    // The match is case-sensitive, so "duo" finds nothing.
    EXPECT_EQ(receiver_check::find(info, "duo"), nullptr);
}

}  // namespace
