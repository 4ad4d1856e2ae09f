#pragma once

// One receiver of a Quorvan server as a SoapySDR device: one RX channel, CF32 or CS16,
// taken from a Client whose sink feeds a ring (less the DC offset, unless turned off) that
// readStream empties, with the server's time of the samples.

#include <SoapySDR/Device.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/client.h"
#include "protocol/server_info.h"
#include "soapy/device_options.h"
#include "soapy/sample_ring.h"
#include "stream/dc_tracker.h"

namespace quorvan_soapy {

class QuorvanDevice : public SoapySDR::Device {
public:
    // The receiver chosen from a probe of `options.link` (the probe's server description).
    QuorvanDevice(const DeviceOptions& options, const quorvan_net::ServerInfo& info,
                  const quorvan_net::Receiver& receiver);
    ~QuorvanDevice() override;

    std::string getDriverKey() const override;
    std::string getHardwareKey() const override;
    SoapySDR::Kwargs getHardwareInfo() const override;
    size_t getNumChannels(const int direction) const override;

    std::vector<std::string> getStreamFormats(const int direction, const size_t channel) const override;
    std::string getNativeStreamFormat(const int direction, const size_t channel, double& fullScale) const override;
    SoapySDR::Stream* setupStream(const int direction, const std::string& format,
                                  const std::vector<size_t>& channels, const SoapySDR::Kwargs& args) override;
    void closeStream(SoapySDR::Stream* stream) override;
    size_t getStreamMTU(SoapySDR::Stream* stream) const override;
    int activateStream(SoapySDR::Stream* stream, const int flags, const long long timeNs,
                       const size_t numElems) override;
    int deactivateStream(SoapySDR::Stream* stream, const int flags, const long long timeNs) override;
    int readStream(SoapySDR::Stream* stream, void* const* buffs, const size_t numElems, int& flags,
                   long long& timeNs, const long timeoutUs) override;

    void setSampleRate(const int direction, const size_t channel, const double rate) override;
    double getSampleRate(const int direction, const size_t channel) const override;
    std::vector<double> listSampleRates(const int direction, const size_t channel) const override;
    SoapySDR::RangeList getSampleRateRange(const int direction, const size_t channel) const override;

    void setFrequency(const int direction, const size_t channel, const double frequency,
                      const SoapySDR::Kwargs& args) override;
    double getFrequency(const int direction, const size_t channel) const override;
    SoapySDR::RangeList getFrequencyRange(const int direction, const size_t channel) const override;

    std::vector<std::string> listGains(const int direction, const size_t channel) const override;
    bool hasGainMode(const int direction, const size_t channel) const override;
    void setGainMode(const int direction, const size_t channel, const bool automatic) override;
    bool getGainMode(const int direction, const size_t channel) const override;
    void setGain(const int direction, const size_t channel, const double value) override;
    double getGain(const int direction, const size_t channel) const override;
    void setGain(const int direction, const size_t channel, const std::string& name, const double value) override;
    double getGain(const int direction, const size_t channel, const std::string& name) const override;
    SoapySDR::Range getGainRange(const int direction, const size_t channel) const override;
    SoapySDR::Range getGainRange(const int direction, const size_t channel, const std::string& name) const override;

    bool hasDCOffsetMode(const int direction, const size_t channel) const override;
    void setDCOffsetMode(const int direction, const size_t channel, const bool automatic) override;
    bool getDCOffsetMode(const int direction, const size_t channel) const override;

    // The server's time: of the samples' first frame in readStream, of the newest delivered here.
    bool hasHardwareTime(const std::string& what) const override;
    long long getHardwareTime(const std::string& what) const override;
    void setHardwareTime(const long long timeNs, const std::string& what) override;

    SoapySDR::ArgInfoList getSettingInfo() const override;
    void writeSetting(const std::string& key, const std::string& value) override;
    std::string readSetting(const std::string& key) const override;

private:
    bool sdrplay() const;
    std::vector<double> gainSteps() const;
    quorvan_net::FrequencyRanges ranges() const;
    void applyGains();
    void startClient();
    void onSamples(const float* samples, int frames);
    bool noteDrops();
    bool failedStream();
    void checkStream(SoapySDR::Stream* stream) const;
    SoapySDR::Stream* streamHandle() const;

    const DeviceOptions options_;
    const quorvan_net::ServerInfo info_;
    const quorvan_net::Receiver receiver_;
    SampleRing ring_;
    mutable std::mutex mutex_;  // guards request_, the stream's state and the settings
    quorvan_net::StreamRequest request_;
    bool streamOpen_ = false;
    bool active_ = false;
    bool cs16_ = false;
    bool controlAsked_ = false;  // take_control written while stopped: asked for at the next activation
    uint64_t droppedSeen_ = 0;
    std::vector<float> scratch_;  // CF32 frames on their way to CS16
    std::atomic<bool> dcRemove_{true};
    // The stream thread's own between starts (set while the client is stopped).
    quorvan_net::DcTracker dc_;
    float dcAlpha_ = 0;
    std::vector<float> dcOut_;
    std::unique_ptr<quorvan_net::Client> client_;  // last: stopped before the ring goes
};

}  // namespace quorvan_soapy
