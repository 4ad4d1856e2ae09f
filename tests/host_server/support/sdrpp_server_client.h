#pragma once

// A remote SDR++ user, as far as SDR++'s server sees one: a TCP connection that asks for
// the source menu, acts on its widgets, starts and stops the source and receives its
// baseband. One reader thread takes every packet the server sends.

#include <complex>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "menu_widgets.h"
#include "sdrpp_wire.h"

namespace sdrpp_remote {

class SdrppServerClient {
public:
    SdrppServerClient() = default;
    ~SdrppServerClient();
    SdrppServerClient(const SdrppServerClient&) = delete;
    SdrppServerClient& operator=(const SdrppServerClient&) = delete;

    // One attempt; false with the reason when nothing accepted the connection in time.
    bool connect(const std::string& host, int port, int timeoutMs, std::string& error);
    void close();
    // False once the server closed the connection or sent something unreadable.
    bool isOpen();
    // Why the connection ended, or the first unreadable packet.
    std::string failure();

    // The menu the server records now.
    bool getUi(Menu& out, int timeoutMs, std::string& error);
    // A user action on the widget `id`: the server draws one frame with it. With `sendBack`
    // (SDR++ asks so for force-sync widgets) it answers with the following frame; without, the
    // following frame is asked for afterwards. Either lands in `after`.
    bool act(const std::string& id, const Element& value, bool sendBack, Menu& after, int timeoutMs, std::string& error);

    bool setFrequency(double hz, int timeoutMs, std::string& error);
    bool setSampleType(SampleType type);
    bool start();
    bool stop();

    // The rate the server announced last (0 before any announcement) and how many times.
    double sampleRate();
    size_t rateAnnouncements();
    // Samples counted since the last clear; the first `keep` of them are kept.
    size_t samplesReceived();
    std::vector<std::complex<float>> samples();
    void clearSamples(size_t keep);
    bool waitForSamples(size_t count, int timeoutMs);
    // Error packets the server sent (its codes, in order).
    std::vector<uint8_t> serverErrors();

private:
    bool send(const std::vector<uint8_t>& packet);
    bool readExactly(uint8_t* into, size_t size);
    void readLoop();
    void takePacket(const PacketHeader& header, const std::vector<uint8_t>& payload);
    void takeCommand(const std::vector<uint8_t>& payload);
    void fail(const std::string& why);
    // Sends `command` and waits for its answer's payload (after the command number).
    bool exchange(Command command, const std::vector<uint8_t>& args, std::vector<uint8_t>& payload, int timeoutMs,
                  std::string& error);

    int fd_ = -1;
    std::thread reader_;
    std::mutex sendMutex_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::string failure_;
    std::deque<std::pair<uint32_t, std::vector<uint8_t>>> acks_;
    std::vector<uint8_t> errors_;
    double sampleRate_ = 0;
    size_t rateAnnouncements_ = 0;
    size_t received_ = 0;
    size_t keep_ = 0;
    std::vector<std::complex<float>> samples_;
};

}  // namespace sdrpp_remote
