#include "client/receiver_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "net/clean_text.h"

namespace receiver_check {

namespace {

using quorvan_net::Receiver;


// Rates typed as "2.048M" arrive as exact integers; a listed rate may not be one.
bool sameRate(double a, double b) { return std::fabs(a - b) < 0.5; }

// The listed rates a receiver can run at (those above its maximum cannot).
std::vector<double> offeredRates(const Receiver& r) {
    std::vector<double> offered;
    for (double rate : r.rates)
        if (r.maxRate <= 0 || rate <= r.maxRate) offered.push_back(rate);
    return offered;
}

std::string rateList(const std::vector<double>& rates) {
    std::string list;
    for (double rate : rates) list += (list.empty() ? "" : ", ") + optionRate(rate);
    return list;
}

// The listed rates are the usual choices, not all: servers take any rate from the lowest
// a receiver kind runs at up to the receiver's maximum.
std::string rateProblem(const Receiver& r, double rate) {
    const std::string given = "--rate " + optionRate(rate) + ": ";
    const std::vector<double> offered = offeredRates(r);
    if (offered.empty()) {
        if (r.maxRate > 0 && rate > r.maxRate) return given + r.serial + " offers at most " + optionRate(r.maxRate);
        if (rate < kLowestRate) return given + "no receiver runs below " + optionRate(kLowestRate);
        return "";
    }
    double lowest = kLowestRate;
    double highest = offered.front();
    for (double o : offered) {
        if (sameRate(o, rate)) return "";
        lowest = std::min(lowest, o);
        highest = std::max(highest, o);
    }
    const double top = r.maxRate > 0 ? r.maxRate : highest;
    if (rate >= lowest && rate <= top) return "";
    return given + r.serial + " offers " + rateList(offered);
}

}  // namespace

std::string serialList(const std::vector<Receiver>& receivers) {
    std::string list;
    for (const Receiver& r : receivers) list += (list.empty() ? "" : ", ") + quorvan_net::cleanText(r.serial);
    return list.empty() ? "none" : list;
}

std::string invalidLinkText(const std::string& problem) { return "invalid server link: " + problem; }

const Receiver* find(const quorvan_net::ServerInfo& info, const std::string& serial) {
    for (const Receiver& r : info.receivers)
        if (r.serial == serial) return &r;
    return nullptr;
}

namespace {

std::string requestProblem(const quorvan_net::ServerInfo& info, const quorvan_net::StreamRequest& request) {
    const Receiver* found = find(info, request.serial);
    if (!found)
        return "no receiver " + request.serial + " on this server (it has: " +
               serialList(info.receivers) + ")";
    if (request.tuner == 2 && !found->dualTuner) return request.serial + " has one tuner only";
    if (request.narrowRate > 0 && !info.channels) return "this server does not offer narrow channels";
    if (std::string text = rateProblem(*found, request.rate); !text.empty()) return text;
    if (request.narrowRate > request.rate)
        return "--narrow " + optionRate(request.narrowRate) + ": wider than the band it is cut from (--rate " +
               optionRate(request.rate) + ")";
    return "";
}

}  // namespace

// The texts name the server's serials (and the user's).
std::string problem(const quorvan_net::ServerInfo& info, const quorvan_net::StreamRequest& request) {
    return quorvan_net::cleanText(requestProblem(info, request));
}

std::string optionRate(double rate) {
    const char* unit = "";
    double value = rate;
    if (rate >= 1e9) {
        unit = "G";
        value = rate / 1e9;
    } else if (rate >= 1e6) {
        unit = "M";
        value = rate / 1e6;
    } else if (rate >= 1e3) {
        unit = "k";
        value = rate / 1e3;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string digits = text;
    // The C locale's point; trailing zeros (and a bare point) go.
    for (char& c : digits)
        if (c == ',') c = '.';
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    if (!digits.empty() && digits.back() == '.') digits.pop_back();
    return digits + unit;
}

}  // namespace receiver_check
