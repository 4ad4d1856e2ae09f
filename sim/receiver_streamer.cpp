/*
 * Runs one receiver's streaming loop. Each pass copies the receiver's state through the snapshot
 * callback, generates a block of simulated I/Q (or zeros when muted), turns the block into each
 * subscriber's messages through that user's StreamFeed, sends them, and then waits on the
 * StreamClock to hold real-time pace. Per-user state lives in feeds_, keyed by user id; an entry
 * is created the first time a user is seen and dropped when the user leaves the snapshot or the
 * receiver has been stopped. The FaultInjector can stall the loop, damage or escape packets, or
 * abort a connection. log_ reports each of these events as a line, and tests count from those
 * lines.
 */
#include "receiver_streamer.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "dump_file.h"
#include "hz_text.h"

namespace quorvan_sim {

struct ReceiverStreamer::UserFeed {
    StreamFeed feed;
    bool overflowing = false;
    uint64_t packetsSent = 0;  // reported on an abort: the client must have received exactly these
    uint64_t framesSent = 0;   // full band: where a retune or a gain change lands in the user's stream
    double rfHz = 0;
    double gainDb = 0;
    std::unique_ptr<DumpFile> dump;
};

// The signal source's seed depends on the receiver index.
ReceiverStreamer::ReceiverStreamer(const HubOptions& options, size_t index, std::string serial, FaultInjector& faults,
                                   LineSink log)
    : options_(options),
      serial_(std::move(serial)),
      faults_(faults),
      log_(std::move(log)),
      source_(options_.carriers, options_.noiseDbfs, 0x5eed0000u + index) {}

ReceiverStreamer::~ReceiverStreamer() = default;

void ReceiverStreamer::run(const TakeSnapshot& takeSnapshot) {
    ReceiverSnapshot snapshot;
    while (takeSnapshot(snapshot)) {
        // Clearing feeds_ gives every user a fresh StreamFeed and fresh counters. Stopping the
        // clock forces the restart just below.
        if (snapshot.wasStopped) {
            feeds_.clear();
            clock_.stop();
        }
        // The clock also restarts on a rate change, so timestamps and pacing follow the new rate.
        if (!clock_.runs() || snapshot.rate != clock_.rate()) clock_.restart(snapshot.rate);
        stallIfOrdered();
        const BandBlock block = makeBlock(snapshot);
        // Set before any feed is produced, so noteChanges compares each user's last gain with this
        // block's gain.
        gainDb_ = snapshot.gainDb;
        forgetLeavers(snapshot.subscribers);
        for (const Subscriber& s : snapshot.subscribers) {
            UserFeed& f = feedOf(s.id);
            if (keepsUp(f, s)) feed(f, s, block);
        }
        pace(block.frames);
    }
}

void ReceiverStreamer::stallIfOrdered() {
    const int stall = faults_.takeStall();
    if (stall <= 0) return;
    // The device delivers nothing for a while; what it missed is lost, not replayed.
    log_("stall ms=" + std::to_string(stall));
    std::this_thread::sleep_for(std::chrono::milliseconds(stall));
    clock_.skipMs(stall);
}

BandBlock ReceiverStreamer::makeBlock(const ReceiverSnapshot& s) {
    // About 5 ms of samples, with at least 256 frames and at most packetFrames, where the std::max
    // keeps the clamp bounds ordered. With packetFrames 4096, 2.048 MHz gives 10240 frames capped
    // to 4096, and 250 kHz gives 1250.
    const size_t frames =
        std::clamp(size_t(s.rate / 200), size_t(256), std::max<size_t>(256, options_.packetFrames));
    iq_.clear();
    if (s.muted)
        iq_.assign(frames * 2, 0);
    else
        source_.generate(s.rfHz, s.rate, s.gainDb, frames, iq_);
    BandBlock block;
    // Points into iq_, so it stays valid only until the next makeBlock.
    block.iq = iq_.data();
    block.frames = frames;
    block.rfHz = s.rfHz;
    block.rate = s.rate;
    block.timestampNs = clock_.timestampNs();
    block.noiseRms = s.muted ? 0.0 : source_.noiseRms(s.gainDb);
    return block;
}

void ReceiverStreamer::forgetLeavers(const std::vector<Subscriber>& subscribers) {
    for (auto it = feeds_.begin(); it != feeds_.end();) {
        const bool present = std::any_of(subscribers.begin(), subscribers.end(),
                                         [&](const Subscriber& s) { return s.id == it->first; });
        it = present ? std::next(it) : feeds_.erase(it);
    }
}

ReceiverStreamer::UserFeed& ReceiverStreamer::feedOf(int userId) {
    // operator[] inserts an empty pointer for a new id, which is then filled, together with a dump
    // file when a dump directory is set.
    auto& f = feeds_[userId];
    if (!f) {
        f = std::make_unique<UserFeed>();
        if (!options_.dumpDir.empty())
            f->dump = std::make_unique<DumpFile>(options_.dumpDir + "/user-" + std::to_string(userId) + ".bin");
    }
    return *f;
}

bool ReceiverStreamer::keepsUp(UserFeed& f, const Subscriber& s) {
    // A client that does not keep up loses packets, never the server's pace; its stream
    // restarts with an announcement once its queue has drained.
    const size_t queued = s.outlet->queuedBytes();
    // This is a hysteresis. With a limit of 4 MiB, sending stops once more than 4 MiB is queued
    // and resumes only at 1 MiB or less. The overflow line is logged once for each episode.
    if (queued > options_.queueLimitBytes) {
        if (!f.overflowing) log_("overflow id=" + std::to_string(s.id) + " queued=" + std::to_string(queued));
        f.overflowing = true;
        return false;
    }
    if (f.overflowing) {
        if (queued > options_.queueLimitBytes / 4) return false;
        f.overflowing = false;
        f.feed.restart();
    }
    return true;
}

void ReceiverStreamer::feed(UserFeed& f, const Subscriber& s, const BandBlock& block) {
    messages_.clear();
    intended_.clear();
    PacketTweaks tweaks;
    tweaks.escape = faults_.takeEscape();
    const bool dumping = f.dump && f.dump->isOpen();
    // intended_ receives the messages as produced, before sendPacket damages any of them, and is
    // filled only when a dump is open.
    f.feed.produce(block, s.request, tweaks, messages_, dumping ? &intended_ : nullptr);
    if (dumping) f.dump->append(intended_);
    // Only full-band users are tracked, because their frame count maps directly onto the block
    // stream.
    if (!s.request.channel) noteChanges(f, s.id, block);
    // After an abort the loop stops sending to this user; other subscribers still get this block.
    for (auto& m : messages_) {
        if (!m.binary)
            s.outlet->sendText(std::move(m.text));
        else if (!sendPacket(f, s, std::move(m.bytes)))
            break;
    }
}

bool ReceiverStreamer::sendPacket(UserFeed& f, const Subscriber& s, std::vector<uint8_t> bytes) {
    const FaultInjector::Damage damage = faults_.damage(bytes);
    if (damage.corrupted) log_("corrupted id=" + std::to_string(s.id));
    if (damage.truncated) log_("truncated id=" + std::to_string(s.id));
    // Asked before sending, so the packet that precedes the drop is itself sent and counted in
    // packetsSent.
    const bool last = faults_.lastBeforeDrop();
    s.outlet->sendBinary(std::move(bytes));
    ++f.packetsSent;
    if (!last) return true;
    s.outlet->abort();
    log_("aborted id=" + std::to_string(s.id) + " packets=" + std::to_string(f.packetsSent));
    return false;
}

void ReceiverStreamer::noteChanges(UserFeed& f, int userId, const BandBlock& block) {
    // An rfHz of 0 means no block has been seen yet. framesSent is read before this block is
    // added, so it is the offset of the first frame at the new tuning. After three blocks of 4096
    // frames, the line reads frames=12288.
    if (f.rfHz != 0 && f.rfHz != block.rfHz)
        log_("retuned id=" + std::to_string(userId) + " rf=" + formatHz(block.rfHz) +
             " frames=" + std::to_string(f.framesSent));
    if (f.framesSent > 0 && f.gainDb != gainDb_)
        log_("gain id=" + std::to_string(userId) + " db=" + std::to_string(std::lround(gainDb_)) +
             " frames=" + std::to_string(f.framesSent));
    f.rfHz = block.rfHz;
    f.gainDb = gainDb_;
    f.framesSent += block.frames;
}

void ReceiverStreamer::pace(size_t frames) {
    const StreamClock::Lag lag = clock_.advance(frames);
    if (!lag.report) return;
    log_("lag serial=" + serial_ + " behind_ms=" + std::to_string(int(lag.behindSeconds * 1000)) +
         " skipped_frames=" + std::to_string(lag.skippedFrames));
}

}  // namespace quorvan_sim
