#pragma once

// What the module asks the client for and what the client shows back: plain values that
// every thread may copy.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/rate_text.h"

namespace quorvan_net {

struct Gains {
    int lnaState = 0;        // LNA state, or the index into gainSteps for other receivers
    int gainReduction = 40;  // dB
    int agc = 1;             // not 0: on
};

struct FrequencyRange {
    double min = 0;
    double max = 0;
};
using FrequencyRanges = std::vector<FrequencyRange>;

struct StreamRequest {
    std::string serial;
    int hwVer = 0;
    int tuner = 1;
    double rate = kDefaultRate;
    double narrowRate = 0;  // 0: the full band
    double frequency = 100000000;
    Gains gains;
    int margin = 10;        // dB; 0 asks for lossless
    // A lost connection is tried again (with growing waits) instead of ending the stream.
    bool reconnect = false;
    // Seconds without stream data after which the connection counts as lost.
    double stallTimeoutSeconds = 15;
};

enum class ClientState : int {
    kIdle = 0,
    kConnecting = 1,
    kNotRunning = 2,
    kStreaming = 3,
    kServerFull = 4,
    kFailed = 5,
};

// "idle", "connecting", "not running", "streaming", "server full", "failed".
const char* clientStateName(ClientState state);

struct ClientStatus {
    ClientState state = ClientState::kIdle;
    std::string message;
    // What a start is doing while connecting ("fetching the description", ...); "" otherwise.
    std::string connectStep;
    std::string certFingerprint;
    double throughput = 0;       // kB/s of WebSocket payload over the last second
    uint64_t receivedBytes = 0;  // WebSocket payload since the stream started
    double outputRate = 0;
    double centreFrequency = 0;
    double deviceRate = 0;
    bool narrow = false;
    bool controlKnown = false;
    bool inControl = false;
    bool mayTakeControl = false;
    bool controlled = false;
    bool running = false;
    int users = 0;
    std::string listenMessage;
    bool gainsKnown = false;
    int lnaState = 0;
    int gainReduction = 40;
    int agc = 1;
    std::vector<double> gainSteps;
    std::string gainLabel;
    FrequencyRanges ranges;
    std::string tuneMessage;
    double requestedFrequency = 0;
    int currentMargin = -1;      // negative until the server reports one
    int bestMargin = 0;
    uint64_t droppedPackets = 0;
    // Stretches missing from the server's timeline (by the packets' timestamps), and their size.
    uint64_t gaps = 0;
    uint64_t lostFrames = 0;
    double lostSeconds = 0;
    // How far the delivered samples run behind the server's clock.
    double lagSeconds = 0;
    // Connection attempts since the stream was last lost (0 while connected).
    int reconnectAttempt = 0;
    uint64_t reconnections = 0;  // times the stream came back after a loss
    // The server's answers to taking control so far, and the latest: granted, or its reason.
    uint64_t takeAnswers = 0;
    bool takeGranted = false;
    std::string takeRefusal;
};

// The status a stream starts from (state idle).
ClientStatus initialStatus(const StreamRequest& request);

}  // namespace quorvan_net
