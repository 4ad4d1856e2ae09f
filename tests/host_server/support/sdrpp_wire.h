#pragma once

// The wire format of SDR++'s own server (`sdrpp --server`), as its core writes and reads it
// (server.cpp, server_protocol.h, gui/smgui.cpp): little-endian packets of a type and a size
// that counts the 8-byte header, commands with their arguments, and draw-list elements.
// Plain bytes only, so that the client needs nothing of SDR++ itself.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sdrpp_remote {

enum class PacketType : uint32_t {
    Command = 0,
    CommandAck = 1,
    Baseband = 2,
    BasebandCompressed = 3,
    Vfo = 4,
    Fft = 5,
    Error = 6,
};

enum class Command : uint32_t {
    GetUi = 0x00,
    UiAction = 0x01,
    Start = 0x02,
    Stop = 0x03,
    SetFrequency = 0x04,
    GetSampleRate = 0x05,
    SetSampleType = 0x06,
    SetCompression = 0x07,
    // Server to client
    SetSampleRate = 0x80,
    Disconnect = 0x81,
};

enum class SampleType : uint8_t { Int8 = 0, Int16 = 1, Float32 = 2 };

inline constexpr size_t kPacketHeaderSize = 8;
inline constexpr size_t kCommandHeaderSize = 4;
inline constexpr size_t kBasebandHeaderSize = 8;  // u16 compression, u16 sample type, f32 scale
// The server's packet buffers: twice a stream buffer of 1,000,000 complex float samples.
inline constexpr uint32_t kMaxPacketSize = 1000000u * 8u * 2u;

struct PacketHeader {
    uint32_t type = 0;
    uint32_t size = 0;  // with the header
};

// Checks the size against the header's own length and the server's buffers.
bool readPacketHeader(const uint8_t* bytes, PacketHeader& out, std::string& error);

// A whole packet: header, command number, arguments.
std::vector<uint8_t> commandPacket(Command command, const std::vector<uint8_t>& args = {});

// Draw-list elements: a type byte, then a step (step, force-sync), a bool, an int or float
// (4 bytes) or a string (u16 length, bytes).
enum class ElementType : uint8_t { Step = 0, Bool = 1, Int = 2, Float = 3, String = 4 };

struct Element {
    ElementType type = ElementType::Step;
    uint8_t step = 0;
    bool forceSync = false;
    bool b = false;
    int32_t i = 0;
    float f = 0;
    std::string str;
};

Element boolElement(bool value);
Element intElement(int32_t value);
Element stringElement(std::string value);

// False for a string longer than its u16 length can say.
bool appendElement(std::vector<uint8_t>& out, const Element& element);

// Reads the element at `pos` and moves past it; on failure `pos` stays and `error` says why.
bool readElement(const uint8_t* data, size_t size, size_t& pos, Element& out, std::string& error);

// The arguments of a UI action: whether the server answers with the redrawn menu, the
// widget's id, its new value.
bool uiActionArgs(const std::string& id, const Element& value, bool sendBack, std::vector<uint8_t>& out);

// The payload of a baseband packet (after the packet header) as complex samples, scaled as
// the server's compressor scaled them.
bool decodeBaseband(const uint8_t* payload, size_t size, std::vector<std::complex<float>>& out, std::string& error);

}  // namespace sdrpp_remote
