#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "menu_widgets.h"
#include "sdrpp_wire.h"

namespace {

using namespace sdrpp_remote;

// A draw list that reads is written back to the same bytes, and every accessor of every
// widget stays within its arguments.
void checkDrawList(const uint8_t* data, size_t size) {
    Menu menu;
    std::string error;
    if (!menu.parse(data, size, error)) {
        if (error.empty()) std::abort();
        return;
    }
    std::vector<uint8_t> again;
    for (const Widget& w : menu.widgets()) {
        Element head;
        head.step = uint8_t(w.step);
        head.forceSync = w.forceSync;
        appendElement(again, head);
        for (const Element& e : w.args) appendElement(again, e);
        (void)w.id(), (void)w.tag(), (void)w.text(), (void)w.items(), (void)w.textValue();
        (void)w.boolValue(), (void)w.intValue(), (void)w.colour();
    }
    (void)menu.describe();
    (void)menu.lines();
    // Bools are read as any non-zero byte and written as 1: the same length, the same list.
    Menu reread;
    if (again.size() != size || !reread.parse(again.data(), again.size(), error)) std::abort();
    if (reread.describe() != menu.describe()) std::abort();
}

void checkBaseband(const uint8_t* data, size_t size) {
    std::vector<std::complex<float>> out;
    std::string error;
    if (!decodeBaseband(data, size, out, error) && error.empty()) std::abort();
}

}  // namespace

// The bytes a server sends: packets one after the other, as the client's reader takes them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    size_t pos = 0;
    while (size - pos >= kPacketHeaderSize) {
        PacketHeader header;
        std::string error;
        if (!readPacketHeader(data + pos, header, error)) return 0;
        if (header.size > size - pos) return 0;
        const uint8_t* payload = data + pos + kPacketHeaderSize;
        const size_t length = header.size - kPacketHeaderSize;
        if (header.type == uint32_t(PacketType::CommandAck) && length >= kCommandHeaderSize)
            checkDrawList(payload + kCommandHeaderSize, length - kCommandHeaderSize);
        if (header.type == uint32_t(PacketType::Baseband)) checkBaseband(payload, length);
        pos += header.size;
    }
    return 0;
}
