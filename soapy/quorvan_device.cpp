/*
 * Implements a receive-only SoapySDR device on top of a Quorvan network client. The constructor
 * settles a stream request from the options and the receiver's description, and throws if the
 * server could not serve it. While active, the client's sample callback fills a SampleRing,
 * removing DC when asked, and readStream drains the ring on the caller's thread, converting to
 * CS16 if that format was set up. Settings live in request_ under mutex_ and reach the client only
 * while active: a rate change restarts it, while frequency, gains and margin go live. Stream gaps
 * and dropped packets become breaks in the ring, reported as overflows, and timestamps become
 * HAS_TIME reads.
 */
#include "soapy/quorvan_device.h"

#include <SoapySDR/Errors.h>
#include <SoapySDR/Formats.h>
#include <SoapySDR/Logger.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "client/receiver_check.h"
#include "net/clean_text.h"
#include "protocol/device_params.h"
#include "protocol/narrow_band.h"
#include "protocol/receiver_kinds.h"
#include "soapy/stream_formats.h"

namespace quorvan_soapy {

namespace {

using quorvan_net::ClientState;

// Two seconds of the fastest receiver's band: room for a reader that stalls a moment.
constexpr size_t kRingFrames = size_t{1} << 21;
using quorvan_net::kMaxGainReduction;
using quorvan_net::kMinGainReduction;
using quorvan_net::kNarrowRates;
using receiver_check::kLowestRate;
// The gain element names: LNA and IFGR on SDRplay receivers, TUNER on the others.
constexpr const char* kLnaGain = "LNA";
constexpr const char* kIfGain = "IFGR";
constexpr const char* kTunerGain = "TUNER";

constexpr const char* kMarginSetting = "margin";
constexpr const char* kTakeControlSetting = "take_control";
constexpr const char* kReconnectSetting = "reconnect";
// The margin's top when the server names none.
constexpr int kDefaultMaxMargin = 30;

// One row of the table that getSettingInfo turns into SoapySDR::ArgInfo entries.
struct SettingRow {
    const char* key;
    const char* name;
    const char* description;
    SoapySDR::ArgInfo::Type type;
    const char* value;  // the default
};

// The margin first: its default and range are filled in per device.
constexpr SettingRow kSettings[] = {
    {kMarginSetting, "Quality margin", "dB of quantisation margin; 0 asks for lossless", SoapySDR::ArgInfo::INT, ""},
    {kTakeControlSetting, "Take control",
     "Ask the server for control of the receiver (needs the link's token)", SoapySDR::ArgInfo::BOOL, "false"},
    {kReconnectSetting, "Reconnect",
     "Try a lost connection again instead of ending the stream (from the next activation)",
     SoapySDR::ArgInfo::BOOL, "false"},
};

// Rates within half a sample per second count as equal: 2048000 and 2047999.8 match, 2048000 and
// 2048001 don't.
bool sameRate(double a, double b) { return std::fabs(a - b) < 0.5; }

std::string boolText(bool value) { return value ? "true" : "false"; }

void requireRx(int direction, size_t channel) {
    // Every per-channel call checks this first: only receive channel 0 exists.
    if (direction != SOAPY_SDR_RX || channel != 0) throw std::runtime_error("quorvan: only RX channel 0");
}

}  // namespace

QuorvanDevice::QuorvanDevice(const DeviceOptions& options, const quorvan_net::ServerInfo& info,
                             const quorvan_net::Receiver& receiver)
    : options_(options), info_(info), receiver_(receiver), ring_(kRingFrames) {
    request_.serial = receiver.serial;
    request_.hwVer = receiver.hwVer;
    request_.tuner = options.tuner;
    request_.margin = options.margin;
    request_.narrowRate = options.narrowRate;
    // A narrow rate streams at the band rate bandRateForNarrow gives for this receiver; otherwise
    // the default rate is tried.
    request_.rate = options.narrowRate > 0 ? quorvan_net::bandRateForNarrow(&receiver_) : quorvan_net::kDefaultRate;
    // If the receiver lists rates and none matches the default, its first listed rate is used
    // instead.
    if (options.narrowRate <= 0 && !receiver.rates.empty() &&
        std::none_of(receiver.rates.begin(), receiver.rates.end(),
                     [this](double r) { return sameRate(r, request_.rate); }))
        request_.rate = receiver.rates.front();
    // An unservable request throws here, before the client exists.
    if (const std::string problem = receiver_check::problem(info_, request_); !problem.empty())
        throw std::runtime_error(problem);
    client_ = std::make_unique<quorvan_net::Client>([this](const float* samples, int frames) { onSamples(samples, frames); });
    // A gap becomes a break in the ring, which readStream reports as SOAPY_SDR_OVERFLOW.
    client_->setGapTap([this](const quorvan_net::StreamGap&) { ring_.markBreak(); });
    client_->setTimeTap([this](int64_t timestampNs, double rate) { ring_.markTime(timestampNs, rate); });
}

// The Client's stop ends the session (Uninit, ReleaseDevice, close) before the ring goes.
QuorvanDevice::~QuorvanDevice() { client_->stop(); }

std::string QuorvanDevice::getDriverKey() const { return kDriverKey; }

std::string QuorvanDevice::getHardwareKey() const { return quorvan_net::receiverKindName(receiver_.hwVer); }

SoapySDR::Kwargs QuorvanDevice::getHardwareInfo() const {
    const auto status = client_->status();
    SoapySDR::Kwargs info;
    info["kind"] = quorvan_net::receiverKindName(receiver_.hwVer);
    info["serial"] = quorvan_net::cleanText(receiver_.serial);
    info["server"] = quorvan_net::addressText(options_.link.host, options_.link.port);
    info["link"] = quorvan_net::linkText(options_.link);
    // in_control is true only when the control state is known and held.
    info["in_control"] = boolText(status.controlKnown && status.inControl);
    return info;
}

size_t QuorvanDevice::getNumChannels(const int direction) const { return direction == SOAPY_SDR_RX ? 1 : 0; }

// --- Streams

std::vector<std::string> QuorvanDevice::getStreamFormats(const int direction, const size_t channel) const {
    requireRx(direction, channel);
    return {SOAPY_SDR_CF32, SOAPY_SDR_CS16};
}

std::string QuorvanDevice::getNativeStreamFormat(const int direction, const size_t channel, double& fullScale) const {
    requireRx(direction, channel);
    fullScale = 1.0;
    return SOAPY_SDR_CF32;
}

SoapySDR::Stream* QuorvanDevice::setupStream(const int direction, const std::string& format,
                                             const std::vector<size_t>& channels, const SoapySDR::Kwargs&) {
    if (direction != SOAPY_SDR_RX) throw std::runtime_error("quorvan: receive only");
    // An empty channel list means channel 0.
    if (channels.size() > 1 || (channels.size() == 1 && channels[0] != 0))
        throw std::runtime_error("quorvan: one channel only (0)");
    if (format != SOAPY_SDR_CF32 && format != SOAPY_SDR_CS16)
        throw std::runtime_error("quorvan: stream format " + format + " not offered (CF32, CS16)");
    std::lock_guard<std::mutex> lock(mutex_);
    // One stream per device: the handle is the device itself, so a second setup would share it.
    if (streamOpen_) throw std::runtime_error("quorvan: the stream is already set up");
    streamOpen_ = true;
    cs16_ = format == SOAPY_SDR_CS16;
    return streamHandle();
}

void QuorvanDevice::closeStream(SoapySDR::Stream* stream) {
    checkStream(stream);
    // Deactivating first stops the client before the stream is marked closed.
    deactivateStream(stream, 0, 0);
    std::lock_guard<std::mutex> lock(mutex_);
    streamOpen_ = false;
}

size_t QuorvanDevice::getStreamMTU(SoapySDR::Stream*) const { return quorvan_net::kMaxSinkFrames; }

int QuorvanDevice::activateStream(SoapySDR::Stream* stream, const int, const long long, const size_t) {
    checkStream(stream);
    std::lock_guard<std::mutex> lock(mutex_);
    // Activating an active stream changes nothing; otherwise the client starts afresh.
    if (active_) return 0;
    startClient();
    if (controlAsked_) client_->takeControl();  // asked for while stopped: once
    controlAsked_ = false;
    return 0;
}

int QuorvanDevice::deactivateStream(SoapySDR::Stream* stream, const int, const long long) {
    checkStream(stream);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_) return 0;
    client_->stop();
    active_ = false;
    // Emptied after the stop, so nothing of this stream is left for a later activation to read.
    ring_.clear();
    return 0;
}

// With mutex_ held. The old stream ends before the ring is emptied: none of its samples
// follow the new stream's.
void QuorvanDevice::startClient() {
    client_->stop();
    ring_.clear();
    // The drop count seen and the DC filter start over with each stream, and the filter's alpha
    // follows the new narrow and band rates.
    droppedSeen_ = 0;
    dc_.reset();
    dcAlpha_ = quorvan_net::DcTracker::alphaFor(request_.narrowRate, request_.rate);
    // The full request reaches the client only here, so settings stored while inactive, reconnect
    // among them, take effect from this start.
    client_->start(options_.link, options_.pin, request_);
    active_ = true;
}

// On the stream thread: a change of the DC mode applies from the next samples.
void QuorvanDevice::onSamples(const float* samples, int frames) {
    const size_t count = static_cast<size_t>(frames);
    if (!dcRemove_.load()) {
        ring_.push(samples, count);
        return;
    }
    // Samples are interleaved I/Q, two floats per frame; dcOut_ is reused from call to call, so it
    // only grows when a larger block arrives.
    dcOut_.resize(count * 2);
    dc_.apply(samples, dcOut_.data(), count, dcAlpha_);
    ring_.push(dcOut_.data(), count);
}

int QuorvanDevice::readStream(SoapySDR::Stream* stream, void* const* buffs, const size_t numElems, int& flags,
                              long long& timeNs, const long timeoutUs) {
    checkStream(stream);
    flags = 0;
    timeNs = 0;
    // Dropped packets are checked before reading, so a drop since the last read turns into the
    // break this read reports.
    const bool cs16 = noteDrops();
    float* target = static_cast<float*>(buffs[0]);
    if (cs16) {
        // CS16 reads land as floats in scratch_ first and are converted into the caller's buffer
        // afterwards.
        scratch_.resize(numElems * 2);
        target = scratch_.data();
    }
    // A negative timeout counts as 0.
    const SampleRing::Read read = ring_.read(target, numElems, std::chrono::microseconds(std::max(0L, timeoutUs)));
    // A break returns SOAPY_SDR_OVERFLOW with no samples.
    if (read.broken) return SOAPY_SDR_OVERFLOW;
    // A timeout is a stream error only when the client has failed for good; otherwise the caller
    // may simply read again.
    if (read.timedOut) return failedStream() ? SOAPY_SDR_STREAM_ERROR : SOAPY_SDR_TIMEOUT;
    if (cs16) toCs16(target, static_cast<int16_t*>(buffs[0]), read.frames);
    if (read.hasTime) {
        flags |= SOAPY_SDR_HAS_TIME;
        timeNs = read.timeNs;
    }
    return static_cast<int>(read.frames);
}

// Packets the client dropped break the stream here; true when the stream is CS16.
bool QuorvanDevice::noteDrops() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_) {
        const uint64_t dropped = client_->droppedPackets();
        // Any rise, of one packet or a hundred, makes a single break.
        if (dropped > droppedSeen_) ring_.markBreak();
        droppedSeen_ = dropped;
    }
    return cs16_;
}

// A stream that failed for good (not one waiting for a place or reconnecting) says why, once.
bool QuorvanDevice::failedStream() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!active_) return false;
    const auto status = client_->status();
    if (status.state != ClientState::kFailed) return false;
    SoapySDR_log(SOAPY_SDR_ERROR, quorvan_net::cleanText(status.message).c_str());
    // active_ goes false, so later timeouts return SOAPY_SDR_TIMEOUT without logging again until
    // activateStream starts the client anew.
    client_->stop();
    active_ = false;
    return true;
}

void QuorvanDevice::checkStream(SoapySDR::Stream* stream) const {
    if (stream != streamHandle()) throw std::runtime_error("quorvan: not this device's stream");
}

SoapySDR::Stream* QuorvanDevice::streamHandle() const {
    // Any address that is this device's: the stream has no state of its own.
    return reinterpret_cast<SoapySDR::Stream*>(const_cast<QuorvanDevice*>(this));
}

// --- Rates

std::vector<double> QuorvanDevice::listSampleRates(const int direction, const size_t channel) const {
    requireRx(direction, channel);
    std::vector<double> rates;
    const double band = quorvan_net::bandRateForNarrow(&receiver_);
    // Narrow rates are offered only when the server offers channels, and only those below the band
    // rate. The receiver's own rates follow, capped by maxRate when it is positive, or the default
    // rate is used when it lists none.
    if (info_.channels)
        for (double r : kNarrowRates)
            if (r < band) rates.push_back(r);
    for (double r : receiver_.rates)
        if (receiver_.maxRate <= 0 || r <= receiver_.maxRate) rates.push_back(r);
    if (receiver_.rates.empty()) rates.push_back(quorvan_net::kDefaultRate);
    std::sort(rates.begin(), rates.end());
    // Sorting and then unique with sameRate merges near-equal rates, so 2000000 and 2000000.3
    // appear once.
    rates.erase(std::unique(rates.begin(), rates.end(), sameRate), rates.end());
    return rates;
}

SoapySDR::RangeList QuorvanDevice::getSampleRateRange(const int direction, const size_t channel) const {
    SoapySDR::RangeList ranges;
    // Each listed rate becomes a one-point range, plus one continuous range from kLowestRate up to
    // maxRate when maxRate lies above it.
    for (double r : listSampleRates(direction, channel)) ranges.emplace_back(r, r);
    const double top = receiver_.maxRate > 0 ? receiver_.maxRate : 0;
    if (top > kLowestRate) ranges.emplace_back(kLowestRate, top);
    return ranges;
}

void QuorvanDevice::setSampleRate(const int direction, const size_t channel, const double rate) {
    requireRx(direction, channel);
    std::lock_guard<std::mutex> lock(mutex_);
    quorvan_net::StreamRequest asked = request_;
    const bool fullBandRate = std::any_of(receiver_.rates.begin(), receiver_.rates.end(),
                                          [rate](double r) { return sameRate(r, rate); });
    const bool narrowRate = std::any_of(std::begin(kNarrowRates), std::end(kNarrowRates),
                                        [rate](double r) { return sameRate(r, rate); });
    const bool narrowOffered = info_.channels && rate < quorvan_net::bandRateForNarrow(&receiver_);
    // A rate is narrow only if the receiver doesn't list it for the full band, it is one of
    // kNarrowRates, and the server offers channels below the band rate; a rate in both lists stays
    // a full-band rate, and anything else is asked for as given.
    asked.narrowRate = !fullBandRate && narrowRate && narrowOffered ? rate : 0;
    asked.rate = asked.narrowRate > 0 ? quorvan_net::bandRateForNarrow(&receiver_) : rate;
    // The request is checked before it replaces request_, so a refused rate leaves the old
    // settings and the running stream untouched.
    if (const std::string problem = receiver_check::problem(info_, asked); !problem.empty())
        throw std::runtime_error(problem);
    request_ = asked;
    if (active_) startClient();  // a new rate is a new stream
}

double QuorvanDevice::getSampleRate(const int direction, const size_t channel) const {
    requireRx(direction, channel);
    std::lock_guard<std::mutex> lock(mutex_);
    // A narrow stream reports its narrow rate, not the band rate it runs at.
    return request_.narrowRate > 0 ? request_.narrowRate : request_.rate;
}

// --- Frequency

quorvan_net::FrequencyRanges QuorvanDevice::ranges() const {
    const auto known = client_->status().ranges;
    // Until the client has reported ranges, the defaults for the hardware kind apply.
    return known.empty() ? quorvan_net::defaultRanges(receiver_.hwVer) : known;
}

void QuorvanDevice::setFrequency(const int direction, const size_t channel, const double frequency,
                                 const SoapySDR::Kwargs&) {
    requireRx(direction, channel);
    const auto covered = ranges();
    double target = frequency;
    // An uncovered frequency is not refused: it logs a warning and is clamped into the covered
    // ranges.
    if (!quorvan_net::rangesCover(covered, frequency)) {
        const std::string text = quorvan_net::session_text::kOutOfRange + quorvan_net::rangesText(covered);
        SoapySDR_log(SOAPY_SDR_WARNING, text.c_str());
        target = quorvan_net::clampToRanges(covered, frequency);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    request_.frequency = target;
    // While inactive, the frequency waits in request_ for the next start.
    if (active_) client_->setFrequency(target);
}

double QuorvanDevice::getFrequency(const int direction, const size_t channel) const {
    requireRx(direction, channel);
    std::lock_guard<std::mutex> lock(mutex_);
    return request_.frequency;
}

SoapySDR::RangeList QuorvanDevice::getFrequencyRange(const int direction, const size_t channel) const {
    requireRx(direction, channel);
    SoapySDR::RangeList list;
    for (const auto& r : ranges()) list.emplace_back(r.min, r.max);
    return list;
}

// --- Gains: SDRplay receivers have an LNA state and an IF gain reduction; the others a
// table of tuner gains (known once streaming) chosen by index.

bool QuorvanDevice::sdrplay() const { return quorvan_net::isSdrplay(receiver_.hwVer); }

std::vector<double> QuorvanDevice::gainSteps() const { return client_->status().gainSteps; }

std::vector<std::string> QuorvanDevice::listGains(const int direction, const size_t channel) const {
    requireRx(direction, channel);
    if (sdrplay()) return {kLnaGain, kIfGain};
    return {kTunerGain};
}

bool QuorvanDevice::hasGainMode(const int direction, const size_t channel) const {
    requireRx(direction, channel);
    return true;
}

void QuorvanDevice::setGainMode(const int direction, const size_t channel, const bool automatic) {
    requireRx(direction, channel);
    std::lock_guard<std::mutex> lock(mutex_);
    request_.gains.agc = automatic ? 1 : 0;
    applyGains();
}

bool QuorvanDevice::getGainMode(const int direction, const size_t channel) const {
    requireRx(direction, channel);
    std::lock_guard<std::mutex> lock(mutex_);
    return request_.gains.agc != 0;
}

// The overall gain: for SDRplay receivers the IF gain (the reduction's complement).
void QuorvanDevice::setGain(const int direction, const size_t channel, const double value) {
    // For SDRplay, with kMaxGainReduction written M, an overall gain of 10 asks for an IF
    // reduction of M - 10.
    setGain(direction, channel, sdrplay() ? kIfGain : kTunerGain,
            sdrplay() ? kMaxGainReduction - value : value);
}

double QuorvanDevice::getGain(const int direction, const size_t channel) const {
    const double element = getGain(direction, channel, sdrplay() ? kIfGain : kTunerGain);
    return sdrplay() ? kMaxGainReduction - element : element;
}

SoapySDR::Range QuorvanDevice::getGainRange(const int direction, const size_t channel) const {
    // The overall range runs from 0 to the spread between the smallest and largest reduction,
    // matching the complement taken above.
    if (sdrplay()) return SoapySDR::Range(0, kMaxGainReduction - kMinGainReduction, 1);
    return getGainRange(direction, channel, kTunerGain);
}

void QuorvanDevice::setGain(const int direction, const size_t channel, const std::string& name, const double value) {
    const SoapySDR::Range range = getGainRange(direction, channel, name);
    // The value is clamped into the element's range first; steps are fetched before mutex_ is
    // taken.
    const double v = std::clamp(value, range.minimum(), range.maximum());
    const auto steps = name == kTunerGain ? gainSteps() : std::vector<double>{};
    std::lock_guard<std::mutex> lock(mutex_);
    if (name == kLnaGain) request_.gains.lnaState = static_cast<int>(std::lround(v));
    if (name == kIfGain) request_.gains.gainReduction = static_cast<int>(std::lround(v));
    if (name == kTunerGain) {
        // TUNER picks the step nearest the value, the first on ties, and stores its index in
        // lnaState: with steps {0, 9.1, 19.7} a value of 12 picks index 1, and with no steps yet,
        // index 0.
        int best = 0;
        for (size_t i = 0; i < steps.size(); ++i)
            if (std::fabs(steps[i] - v) < std::fabs(steps[best] - v)) best = static_cast<int>(i);
        request_.gains.lnaState = best;
    }
    applyGains();
}

double QuorvanDevice::getGain(const int direction, const size_t channel, const std::string& name) const {
    getGainRange(direction, channel, name);  // names the element or throws
    const auto steps = name == kTunerGain ? gainSteps() : std::vector<double>{};
    std::lock_guard<std::mutex> lock(mutex_);
    if (name == kLnaGain) return request_.gains.lnaState;
    if (name == kIfGain) return request_.gains.gainReduction;
    const int index = request_.gains.lnaState;
    // An index outside the known steps, as before streaming, reads as 0.
    return index >= 0 && static_cast<size_t>(index) < steps.size() ? steps[index] : 0;
}

SoapySDR::Range QuorvanDevice::getGainRange(const int direction, const size_t channel, const std::string& name) const {
    requireRx(direction, channel);
    // Each element name belongs to one receiver kind: TUNER on an SDRplay receiver, or LNA on
    // another, throws.
    if (sdrplay() && name == kLnaGain) return SoapySDR::Range(0, quorvan_net::maxLnaState(receiver_.hwVer), 1);
    if (sdrplay() && name == kIfGain) return SoapySDR::Range(kMinGainReduction, kMaxGainReduction, 1);
    if (!sdrplay() && name == kTunerGain) {
        const auto steps = gainSteps();
        // With no steps known yet, the range is the single value 0.
        if (steps.empty()) return SoapySDR::Range(0, 0);
        return SoapySDR::Range(*std::min_element(steps.begin(), steps.end()),
                               *std::max_element(steps.begin(), steps.end()));
    }
    throw std::runtime_error("quorvan: no gain element " + name);
}

// With mutex_ held.
void QuorvanDevice::applyGains() {
    // While inactive, the gains only wait in request_ for the next start.
    if (active_) client_->setGains(request_.gains);
}

// --- Corrections, time, settings

bool QuorvanDevice::hasDCOffsetMode(const int direction, const size_t channel) const {
    requireRx(direction, channel);
    return true;
}

void QuorvanDevice::setDCOffsetMode(const int direction, const size_t channel, const bool automatic) {
    requireRx(direction, channel);
    // An atomic, read by onSamples on the stream thread without mutex_.
    dcRemove_.store(automatic);
}

bool QuorvanDevice::getDCOffsetMode(const int direction, const size_t channel) const {
    requireRx(direction, channel);
    return dcRemove_.load();
}

// Only the default, unnamed time source exists.
bool QuorvanDevice::hasHardwareTime(const std::string& what) const { return what.empty(); }

long long QuorvanDevice::getHardwareTime(const std::string& what) const {
    if (!what.empty()) throw std::runtime_error("quorvan: no time source " + what);
    // The ring's newest time mark, in the server's clock.
    return ring_.newestTimeNs();
}

// The times are the server's clock, which a client cannot set: refusing says so, where
// ignoring the call would leave the caller believing its own clock is in the samples.
void QuorvanDevice::setHardwareTime(const long long, const std::string&) {
    throw std::runtime_error("quorvan: the hardware time is the server's clock and cannot be set");
}

SoapySDR::ArgInfoList QuorvanDevice::getSettingInfo() const {
    SoapySDR::ArgInfoList list;
    for (const SettingRow& row : kSettings) {
        SoapySDR::ArgInfo info;
        info.key = row.key;
        info.name = row.name;
        info.description = row.description;
        info.type = row.type;
        info.value = row.value;
        list.push_back(info);
    }
    // The margin's default and range come from the device string and the server.
    list.front().value = std::to_string(options_.margin);
    // The range tops out at the server's maxMargin, or at 30 when the server names none.
    list.front().range = SoapySDR::Range(0, info_.maxMargin > 0 ? info_.maxMargin : kDefaultMaxMargin, 1);
    return list;
}

void QuorvanDevice::writeSetting(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (key == kMarginSetting) {
        // std::stoi throws on text that doesn't begin with a number; the value is sent live only
        // while active.
        request_.margin = std::stoi(value);
        if (active_) client_->setMargin(request_.margin);
    } else if (key == kTakeControlSetting) {
        // Only the exact text "true" counts. While active, true asks at once and false does
        // nothing; while inactive, the choice waits for the next activation.
        const bool wanted = value == "true";
        if (active_ && wanted) client_->takeControl();
        if (!active_) controlAsked_ = wanted;
    } else if (key == kReconnectSetting) {
        // The client sees this in the request at the next start.
        request_.reconnect = value == "true";
    } else {
        throw std::runtime_error("quorvan: no setting " + key);
    }
}

std::string QuorvanDevice::readSetting(const std::string& key) const {
    const auto status = client_->status();
    std::lock_guard<std::mutex> lock(mutex_);
    // The margin in use once the client reports one (0 or more), else the one requested.
    if (key == kMarginSetting) return std::to_string(status.currentMargin >= 0 ? status.currentMargin : request_.margin);
    if (key == kTakeControlSetting) return boolText(status.controlKnown && status.inControl);
    if (key == kReconnectSetting) return boolText(request_.reconnect);
    throw std::runtime_error("quorvan: no setting " + key);
}

}  // namespace quorvan_soapy
