/*
 * Builds WebSocket frames the way a server writes them, and reads one client frame from a socket,
 * for scripted servers. serverFrame picks the shortest length form for the payload and masks only
 * when asked, so tests can also send frames a correct server would never send. readClientFrame
 * reports the length form and the mask bit it saw along with the unmasked payload, so tests can
 * check how the client encoded its frame.
 */
#include "support/ws_frames.h"

#include "support/loopback.h"

namespace net_test {

std::string serverFrame(int opcode, const std::string& payload, bool fin, bool masked) {
    std::string frame;
    // FIN sits in the top bit and the opcode in the low bits; the reserved bits stay clear.
    frame.push_back(static_cast<char>((fin ? 0x80 : 0x00) | opcode));
    const char maskBit = masked ? static_cast<char>(0x80) : 0;
    const uint64_t size = payload.size();
    if (size < 126) {
        frame.push_back(static_cast<char>(maskBit | static_cast<char>(size)));
    } else if (size < 65536) {
        frame.push_back(static_cast<char>(maskBit | 126));
        frame.push_back(static_cast<char>(size >> 8));
        frame.push_back(static_cast<char>(size));
    } else {
        frame.push_back(static_cast<char>(maskBit | 127));
        // Longer payloads use the marker 127 and eight big-endian length bytes.
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>(size >> shift));
    }
    if (!masked) return frame + payload;
    // A fixed key makes masked frames the same on every run.
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(key, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
    return frame;
}

ClientFrame readClientFrame(int fd, int timeoutMs) {
    ClientFrame frame;
    std::string head = readExactly(fd, 2, timeoutMs);
    // Any short read returns with complete still false, keeping whatever fields had already been
    // decoded.
    if (head.size() < 2) return frame;
    frame.fin = (head[0] & 0x80) != 0;
    frame.opcode = head[0] & 0x0f;
    frame.masked = (head[1] & 0x80) != 0;
    uint64_t length = static_cast<unsigned char>(head[1]) & 0x7f;
    frame.lengthForm = 7;
    if (length >= 126) {
        std::size_t bytes = length == 126 ? 2 : 8;
        frame.lengthForm = length == 126 ? 16 : 64;
        std::string extended = readExactly(fd, bytes, timeoutMs);
        if (extended.size() < bytes) return frame;
        length = 0;
        // Builds the extended length big-endian, one byte at a time.
        for (char c : extended) length = (length << 8) | static_cast<unsigned char>(c);
    }
    std::string key = frame.masked ? readExactly(fd, 4, timeoutMs) : std::string();
    if (frame.masked && key.size() < 4) return frame;
    frame.payload = readExactly(fd, static_cast<std::size_t>(length), timeoutMs);
    // A payload cut short by a close or a timeout leaves the frame incomplete.
    if (frame.payload.size() < length) return frame;
    if (frame.masked) {
        for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] = static_cast<char>(frame.payload[i] ^ key[i % 4]);
    }
    frame.complete = true;
    return frame;
}

}  // namespace net_test
