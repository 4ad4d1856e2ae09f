/*
 * Encodes and decodes SDR++ server packets byte by byte in little-endian order, whatever the
 * host's byte order. commandPacket and appendElement build outgoing bytes, while readPacketHeader,
 * readElement and decodeBaseband check lengths before reading and report failures through an error
 * string. Element bodies are sized from one table, fixedBodySize, so reading and writing agree.
 * decodeBaseband turns each sample type into complex floats through decodeFrames.
 */
#include "sdrpp_wire.h"

#include <cstring>

namespace sdrpp_remote {

namespace {

// Example: bytes {0x34, 0x12} give 0x1234.
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

float leFloat(const uint8_t* p) {
    const uint32_t bits = le32(p);
    float f;
    // memcpy reinterprets the integer's bits as a float without breaking aliasing rules.
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int k = 0; k < 4; ++k) out.push_back(uint8_t(v >> (8 * k)));
}

// Bytes each element type carries after its type byte; strings add their length.
size_t fixedBodySize(ElementType type) {
    switch (type) {
        case ElementType::Step: return 2;
        case ElementType::Bool: return 1;
        case ElementType::Int:
        case ElementType::Float: return 4;
        // For a string this is only its u16 length prefix; readElement adds the length it reads.
        case ElementType::String: return 2;
    }
    // Reached only for a value outside the enum's five types.
    return 0;
}

// Frames of two components of `width` bytes each, each turned into a float by `component`.
template <typename Component>
bool decodeFrames(const uint8_t* data, size_t bytes, size_t width, const char* typeName, Component component,
                  std::vector<std::complex<float>>& out, std::string& error) {
    // A partial frame is rejected rather than dropped; for example, 6 bytes of int16 (4 bytes a
    // frame) fails.
    if (bytes % (2 * width) != 0) {
        error = std::string(typeName) + " baseband of " + std::to_string(bytes) + " bytes";
        return false;
    }
    // Samples are appended and out is never cleared, so a caller that reuses the vector
    // accumulates samples.
    out.reserve(out.size() + bytes / (2 * width));
    // The first component of each frame is the real part and the second the imaginary part.
    for (size_t k = 0; k < bytes; k += 2 * width) out.emplace_back(component(data + k), component(data + k + width));
    return true;
}

}  // namespace

bool readPacketHeader(const uint8_t* bytes, PacketHeader& out, std::string& error) {
    // The caller must supply at least kPacketHeaderSize bytes; no length is checked here.
    out.type = le32(bytes);
    out.size = le32(bytes + 4);
    // The size counts the header itself, so anything below 8 cannot be a packet.
    if (out.size < kPacketHeaderSize) {
        error = "packet size " + std::to_string(out.size) + " below its header's";
        return false;
    }
    // kMaxPacketSize is 16,000,000, so a size of 16,000,001 is refused.
    if (out.size > kMaxPacketSize) {
        error = "packet size " + std::to_string(out.size) + " beyond the server's buffers";
        return false;
    }
    return true;
}

std::vector<uint8_t> commandPacket(Command command, const std::vector<uint8_t>& args) {
    std::vector<uint8_t> out;
    put32(out, uint32_t(PacketType::Command));
    // The size counts the 8-byte header, the 4-byte command and the arguments; SetFrequency with
    // an 8-byte double gives 20.
    put32(out, uint32_t(kPacketHeaderSize + kCommandHeaderSize + args.size()));
    put32(out, uint32_t(command));
    out.insert(out.end(), args.begin(), args.end());
    return out;
}

Element boolElement(bool value) {
    Element e;
    e.type = ElementType::Bool;
    e.b = value;
    return e;
}

Element intElement(int32_t value) {
    Element e;
    e.type = ElementType::Int;
    e.i = value;
    return e;
}

Element stringElement(std::string value) {
    Element e;
    e.type = ElementType::String;
    e.str = std::move(value);
    return e;
}

bool appendElement(std::vector<uint8_t>& out, const Element& element) {
    // Checked before anything is pushed, so out is left untouched when this fails.
    if (element.type == ElementType::String && element.str.size() > 0xffff) return false;
    out.push_back(uint8_t(element.type));
    switch (element.type) {
        case ElementType::Step:
            out.push_back(element.step);
            out.push_back(element.forceSync ? 1 : 0);
            break;
        case ElementType::Bool: out.push_back(element.b ? 1 : 0); break;
        // A negative int is written in two's complement through the unsigned cast.
        case ElementType::Int: put32(out, uint32_t(element.i)); break;
        case ElementType::Float: {
            uint32_t bits;
            std::memcpy(&bits, &element.f, sizeof bits);
            put32(out, bits);
            break;
        }
        case ElementType::String:
            put16(out, uint16_t(element.str.size()));
            out.insert(out.end(), element.str.begin(), element.str.end());
            break;
    }
    return true;
}

bool readElement(const uint8_t* data, size_t size, size_t& pos, Element& out, std::string& error) {
    // pos at or past the end means the list stopped where an element was expected.
    if (pos >= size) {
        error = "element missing at byte " + std::to_string(pos);
        return false;
    }
    const uint8_t type = data[pos];
    // Types above String (4) are unknown; pos stays where it was.
    if (type > uint8_t(ElementType::String)) {
        error = "unknown element type " + std::to_string(type) + " at byte " + std::to_string(pos);
        return false;
    }
    // Reset so that fields from a previously read element do not carry over.
    out = Element{};
    out.type = ElementType(type);
    const uint8_t* body = data + pos + 1;
    // Bytes after the type byte; this cannot underflow because pos < size.
    const size_t left = size - pos - 1;
    size_t length = fixedBodySize(out.type);
    // The string's own length is added only when both length bytes are present. With fewer, length
    // stays 2 and the check below reports truncation. Example: {4, 10, 0, 'a'} gives left 3 and
    // length 12, so it is truncated.
    if (left >= 2 && out.type == ElementType::String) length += le16(body);
    if (left < length) {
        error = "element truncated at byte " + std::to_string(pos);
        return false;
    }
    switch (out.type) {
        case ElementType::Step:
            out.step = body[0];
            out.forceSync = body[1] != 0;
            break;
        case ElementType::Bool: out.b = body[0] != 0; break;
        case ElementType::Int: out.i = int32_t(le32(body)); break;
        case ElementType::Float: out.f = leFloat(body); break;
        // length - 2 leaves out the prefix and is the string's byte count.
        case ElementType::String: out.str.assign(reinterpret_cast<const char*>(body + 2), length - 2); break;
    }
    // pos moves only on success: the type byte plus the body.
    pos += 1 + length;
    return true;
}

bool uiActionArgs(const std::string& id, const Element& value, bool sendBack, std::vector<uint8_t>& out) {
    // out is replaced, not appended to; its first byte is the sendBack flag.
    out.assign(1, sendBack ? 1 : 0);
    // False when the id or a string value is too long; out may then hold part of the arguments.
    return appendElement(out, stringElement(id)) && appendElement(out, value);
}

bool decodeBaseband(const uint8_t* payload, size_t size, std::vector<std::complex<float>>& out, std::string& error) {
    if (size < kBasebandHeaderSize) {
        error = "baseband packet without its header";
        return false;
    }
    // The first u16 is the compression; only 0 (none) is decoded.
    if (le16(payload) != 0) {
        error = "baseband packet with compression " + std::to_string(le16(payload));
        return false;
    }
    const uint16_t type = le16(payload + 2);
    const float scale = leFloat(payload + 4);
    const uint8_t* samples = payload + kBasebandHeaderSize;
    const size_t bytes = size - kBasebandHeaderSize;
    // The compressor scales integers so that its largest value is full scale.
    const float i16Unit = scale / 32768.0f, i8Unit = scale / 128.0f;
    switch (SampleType(type)) {
        case SampleType::Float32:
            return decodeFrames(samples, bytes, 4, "float32", [](const uint8_t* c) { return leFloat(c); }, out, error);
        case SampleType::Int16:
            return decodeFrames(samples, bytes, 2, "int16", [=](const uint8_t* c) { return float(int16_t(le16(c))) * i16Unit; }, out, error);
        case SampleType::Int8:
            return decodeFrames(samples, bytes, 1, "int8", [=](const uint8_t* c) { return float(int8_t(c[0])) * i8Unit; }, out, error);
    }
    // Any type outside the three, such as 3, ends here.
    error = "unknown sample type " + std::to_string(type);
    return false;
}

}  // namespace sdrpp_remote
