// The remote user's reading and writing of SDR++'s wire format, held against the host
// tree's own code: its protocol numbers, SmGui's draw-list recorder and reader, and the
// server's sample compressor.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include <dsp/compression/sample_stream_compressor.h>
#include <dsp/stream.h>
#include <gui/smgui.h>
#include <server_protocol.h>

#include "menu_widgets.h"
#include "sdrpp_wire.h"

namespace sdrpp_remote {
namespace {

// Every number the client uses is the host's.
static_assert(uint32_t(PacketType::Command) == server::PACKET_TYPE_COMMAND);
// Each assertion stops the build if a number the client uses drifts from the host's header.
static_assert(uint32_t(PacketType::CommandAck) == server::PACKET_TYPE_COMMAND_ACK);
static_assert(uint32_t(PacketType::Baseband) == server::PACKET_TYPE_BASEBAND);
static_assert(uint32_t(PacketType::BasebandCompressed) == server::PACKET_TYPE_BASEBAND_COMPRESSED);
static_assert(uint32_t(PacketType::Error) == server::PACKET_TYPE_ERROR);
static_assert(uint32_t(Command::GetUi) == server::COMMAND_GET_UI);
static_assert(uint32_t(Command::UiAction) == server::COMMAND_UI_ACTION);
static_assert(uint32_t(Command::Start) == server::COMMAND_START);
static_assert(uint32_t(Command::Stop) == server::COMMAND_STOP);
static_assert(uint32_t(Command::SetFrequency) == server::COMMAND_SET_FREQUENCY);
static_assert(uint32_t(Command::SetSampleType) == server::COMMAND_SET_SAMPLE_TYPE);
static_assert(uint32_t(Command::SetCompression) == server::COMMAND_SET_COMPRESSION);
static_assert(uint32_t(Command::SetSampleRate) == server::COMMAND_SET_SAMPLERATE);
static_assert(uint32_t(Command::Disconnect) == server::COMMAND_DISCONNECT);
// The header sizes are compared with the host's structs, so the structs must also have no padding
// beyond these bytes.
static_assert(kPacketHeaderSize == sizeof(server::PacketHeader));
static_assert(kCommandHeaderSize == sizeof(server::CommandHeader));
static_assert(kMaxPacketSize == SERVER_MAX_PACKET_SIZE);
static_assert(uint8_t(SampleType::Int8) == dsp::compression::PCM_TYPE_I8);
static_assert(uint8_t(SampleType::Int16) == dsp::compression::PCM_TYPE_I16);
static_assert(uint8_t(SampleType::Float32) == dsp::compression::PCM_TYPE_F32);
// Only Step and String are checked among element types, and these five among step numbers.
static_assert(uint8_t(ElementType::Step) == SmGui::DRAW_LIST_ELEM_TYPE_DRAW_STEP);
static_assert(uint8_t(ElementType::String) == SmGui::DRAW_LIST_ELEM_TYPE_STRING);
static_assert(uint8_t(Step::EndDisabled) == SmGui::DRAW_STEP_END_DISABLED);
static_assert(uint8_t(Step::Combo) == SmGui::DRAW_STEP_COMBO);
static_assert(uint8_t(Step::InputText) == SmGui::DRAW_STEP_INPUT_TEXT);
static_assert(uint8_t(Step::TextColored) == SmGui::DRAW_STEP_TEXT_COLORED);
static_assert(uint8_t(Step::SetNextItemWidth) == SmGui::DRAW_STEP_SET_NEXT_ITEM_WIDTH);

using Bytes = std::vector<uint8_t>;

// getSize gives the byte length; store must fill exactly that many, and the bytes are returned
// even if it does not.
Bytes stored(SmGui::DrawList& list) {
    Bytes bytes(size_t(list.getSize()));
    EXPECT_EQ(list.store(bytes.data(), int(bytes.size())), int(bytes.size()));
    return bytes;
}

// Every SmGui widget once, recorded by the host's own recorder in server mode.
SmGui::DrawList recordEveryWidget() {
    // Must come before startRecord; every SmGui call until stopRecord goes into list.
    SmGui::init(true);
    SmGui::DrawList list;
    SmGui::startRecord(&list);
    // The buffer's size, 1024, is what the test later expects in the InputText widget's args[2].
    char address[1024] = "http://example:8073";
    int index = 1, slider = 30, number = 7;
    float level = 0.5f, step = 2.0f;
    bool flag = true;
    SmGui::FillWidth();
    SmGui::LeftLabel("Server");
    SmGui::InputText("##address_x", address, sizeof address, 0);
    SmGui::BeginDisabled();
    // The items are a double-null-terminated list; index 1 selects the second one.
    SmGui::Combo("##rate_x", &index, "2 MS/s\0" "4 MS/s\0", -1);
    SmGui::EndDisabled();
    // ForceSync applies to the next widget: the test expects Connect to carry it and the Checkbox
    // not.
    SmGui::ForceSync();
    // Recorded after EndDisabled, so the test expects this Button not to be disabled.
    SmGui::Button("Connect##probe_x");
    SmGui::SameLine();
    SmGui::Checkbox("Remove##dc_x", &flag);
    SmGui::SliderInt("##grdb_x", &slider, 20, 59, SmGui::FMT_STR_INT_DB, 0);
    SmGui::SliderFloat("##level_x", &level, 0, 1, SmGui::FMT_STR_FLOAT_ONE_DECIMAL, 0);
    SmGui::SliderFloatWithSteps("##steps_x", &step, 0, 10, 0.5f, SmGui::FMT_STR_FLOAT_DB_ONE_DECIMAL);
    SmGui::InputInt("##number_x", &number, 1, 100, 0);
    SmGui::RadioButton("One##radio_x", true);
    SmGui::Text("Covers 1 kHz - 2000 MHz");
    SmGui::TextColored(ImVec4(1.0f, 0.4f, 0.4f, 1.0f), "Not a server address");
    SmGui::Columns(2, "cols", false);
    SmGui::NextColumn();
    SmGui::BeginGroup();
    SmGui::EndGroup();
    SmGui::OpenPopup("pop", 0);
    SmGui::BeginPopup("pop", 0);
    SmGui::EndPopup();
    SmGui::BeginTable("table", 2, 0, ImVec2(0, 0), 0);
    SmGui::TableNextRow(0, 0);
    SmGui::TableSetColumnIndex(1);
    SmGui::EndTable();
    // A last step with no widget after it checks that the reader handles a trailing step.
    SmGui::SetNextItemWidth(100);
    SmGui::stopRecord();
    return list;
}

TEST(WireFormat, EveryWidgetReadsAsTheHostRecordedIt) {
    SmGui::DrawList list = recordEveryWidget();
    // The host's own validation runs first, so a failure there points at the recording, not at
    // Menu.
    ASSERT_TRUE(list.validate());
    const Bytes bytes = stored(list);
    Menu menu;
    std::string error;
    ASSERT_TRUE(menu.parse(bytes.data(), bytes.size(), error)) << error;

    // One widget per recorded step, in order, with its arguments.
    size_t steps = 0;
    // Elements that are not draw steps are the preceding step's arguments and are skipped; each
    // step must match Menu's widget at the same index.
    for (const SmGui::DrawListElem& e : list.elements) {
        if (e.type != SmGui::DRAW_LIST_ELEM_TYPE_DRAW_STEP) continue;
        // Asserted before indexing so that a short widget list fails instead of reading out of
        // range.
        ASSERT_LT(steps, menu.widgets().size());
        EXPECT_EQ(uint8_t(menu.widgets()[steps].step), uint8_t(e.step)) << "widget " << steps;
        ++steps;
    }
    // Equal counts mean Menu made no widgets beyond the recorded steps.
    EXPECT_EQ(steps, menu.widgets().size());

    // As these lookups show, a widget is found by the part of its id after "##".
    const Widget* address = menu.byTag("address_x");
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->textValue(), "http://example:8073");
    EXPECT_EQ(address->args[2].i, 1024);
    const Widget* rate = menu.byTag("rate_x");
    ASSERT_NE(rate, nullptr);
    EXPECT_TRUE(rate->disabled);
    // The Combo's intValue is its selected index.
    EXPECT_EQ(rate->intValue(), 1);
    EXPECT_EQ(rate->items(), (std::vector<std::string>{"2 MS/s", "4 MS/s"}));
    const Widget* connect = menu.byTag("probe_x");
    ASSERT_NE(connect, nullptr);
    EXPECT_FALSE(connect->disabled);
    EXPECT_TRUE(connect->forceSync);
    EXPECT_EQ(connect->id(), "Connect##probe_x");
    EXPECT_EQ(connect->text(), "Connect");
    EXPECT_TRUE(menu.byTag("dc_x")->boolValue());
    EXPECT_FALSE(menu.byTag("dc_x")->forceSync);
    EXPECT_EQ(menu.byTag("grdb_x")->intValue(), 30);
    // args[4] of SliderInt is its format argument.
    EXPECT_EQ(menu.byTag("grdb_x")->args[4].i, int(SmGui::FMT_STR_INT_DB));
    EXPECT_EQ(menu.byTag("number_x")->intValue(), 7);
    EXPECT_TRUE(menu.byTag("radio_x")->boolValue());
    // Text and TextColored lines are collected in recording order.
    EXPECT_EQ(menu.lines(), (std::vector<std::string>{"Covers 1 kHz - 2000 MHz", "Not a server address"}));
    const std::array<float, 4> red{1.0f, 0.4f, 0.4f, 1.0f};
    // The colour is compared component by component with the recorded ImVec4.
    EXPECT_EQ(menu.lineWith("Not a server")->colour(), red);
}

TEST(WireFormat, AnEmptyComboListHasNoItems) {
    SmGui::init(true);
    SmGui::DrawList list;
    SmGui::startRecord(&list);
    int index = -1;
    // The literal "\0" carries two null bytes, so the item list is empty.
    SmGui::Combo("##empty", &index, "\0", -1);
    SmGui::stopRecord();
    const Bytes bytes = stored(list);
    Menu menu;
    std::string error;
    ASSERT_TRUE(menu.parse(bytes.data(), bytes.size(), error)) << error;
    EXPECT_TRUE(menu.byTag("empty")->items().empty());
    // An index of -1 is kept as given, not clamped to the empty list.
    EXPECT_EQ(menu.byTag("empty")->intValue(), -1);
}

// A UI action's arguments, read back the way the server's command handler reads them.
TEST(WireFormat, UiActionsReadAsTheServerReadsThem) {
    // Bool, negative and positive ints, and a string value; Float is not among them.
    const Element values[] = {boolElement(true), intElement(-1), intElement(5), stringElement("https://h:1#token=x")};
    for (const Element& value : values) {
        SCOPED_TRACE(int(value.type));
        Bytes args;
        ASSERT_TRUE(uiActionArgs("Connect##_quorvan_net_probe_Quorvan Net", value, true, args));
        // The first byte is the sendBack flag passed above.
        ASSERT_EQ(args[0], 1);
        SmGui::DrawListElem id{}, got{};
        // The host's loadItem returns the bytes it consumed, which locates the value after the id.
        const int idBytes = SmGui::DrawList::loadItem(id, &args[1], int(args.size()) - 1);
        ASSERT_GT(idBytes, 0);
        EXPECT_EQ(id.type, SmGui::DRAW_LIST_ELEM_TYPE_STRING);
        EXPECT_EQ(id.str, "Connect##_quorvan_net_probe_Quorvan Net");
        const int valueBytes = SmGui::DrawList::loadItem(got, &args[1 + size_t(idBytes)], int(args.size()) - 1 - idBytes);
        // Flag, id and value together must fill args exactly, with no bytes left over.
        ASSERT_EQ(size_t(1 + idBytes + valueBytes), args.size());
        EXPECT_EQ(uint8_t(got.type), uint8_t(value.type));
        // got starts zeroed, so fields of other types must stay false, 0 or empty.
        EXPECT_EQ(got.b, value.type == ElementType::Bool && value.b);
        EXPECT_EQ(got.i, value.type == ElementType::Int ? value.i : 0);
        EXPECT_EQ(got.str, value.str);
    }
    Bytes args;
    ASSERT_TRUE(uiActionArgs("##x", boolElement(false), false, args));
    EXPECT_EQ(args[0], 0);
    // 70000 characters exceed a u16 length, so building the arguments fails.
    EXPECT_FALSE(uiActionArgs("##x", stringElement(std::string(70000, 'a')), true, args));
}

TEST(WireFormat, CommandPacketsCarryTheServersHeaders) {
    const double hz = 100.6e6;
    Bytes arg(sizeof hz);
    // The frequency travels as the double's raw bytes in native order.
    std::memcpy(arg.data(), &hz, sizeof hz);
    const Bytes packet = commandPacket(Command::SetFrequency, arg);
    // 8 + 4 + 8 = 20 bytes.
    ASSERT_EQ(packet.size(), sizeof(server::PacketHeader) + sizeof(server::CommandHeader) + sizeof hz);
    server::PacketHeader header;
    server::CommandHeader command;
    std::memcpy(&header, packet.data(), sizeof header);
    std::memcpy(&command, packet.data() + sizeof header, sizeof command);
    EXPECT_EQ(header.type, uint32_t(server::PACKET_TYPE_COMMAND));
    // The size field counts the whole packet, header included.
    EXPECT_EQ(header.size, packet.size());
    EXPECT_EQ(command.cmd, uint32_t(server::COMMAND_SET_FREQUENCY));
    double read;
    std::memcpy(&read, packet.data() + sizeof header + sizeof command, sizeof read);
    // Exact equality holds because the bytes are copied unchanged.
    EXPECT_EQ(read, hz);
}

// The server's compressor output for each sample type decodes to the samples it was given.
TEST(WireFormat, BasebandOfEverySampleTypeDecodesToItsSamples) {
    std::vector<dsp::complex_t> in;
    // 1000 samples on a circle of radius 0.8.
    for (int k = 0; k < 1000; ++k) in.push_back({0.8f * std::cos(0.01f * float(k)), -0.8f * std::sin(0.01f * float(k))});
    // Puts 0.8 on both components, so the compressor's scale is 0.8.
    in[17] = {0.8f, -0.8f};  // the largest value, so that neither type saturates
    const struct {
        dsp::compression::PCMType type;
        float tolerance;  // one step of the type at the largest value
    } cases[] = {{dsp::compression::PCM_TYPE_F32, 0}, {dsp::compression::PCM_TYPE_I16, 0.8f / 32768}, {dsp::compression::PCM_TYPE_I8, 0.8f / 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        // Room for the 8-byte header plus float32 samples, the largest of the three types.
        Bytes payload(8 + in.size() * sizeof(dsp::complex_t));
        // process returns the bytes it wrote, which become the payload size.
        const int size = dsp::compression::SampleStreamCompressor::process(int(in.size()), c.type, in.data(), payload.data());
        std::vector<std::complex<float>> out;
        std::string error;
        ASSERT_TRUE(decodeBaseband(payload.data(), size_t(size), out, error)) << error;
        ASSERT_EQ(out.size(), in.size());
        for (size_t k = 0; k < in.size(); ++k) {
            // The 1% slack covers rounding in the float arithmetic of both sides.
            ASSERT_NEAR(out[k].real(), in[k].re, c.tolerance * 1.01f) << k;
            ASSERT_NEAR(out[k].imag(), in[k].im, c.tolerance * 1.01f) << k;
        }
    }
}

// Concatenation for building byte lists from the element helpers below.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A step element: type 0, the step number, then the force-sync byte.
Bytes step(Step s, bool forceSync = false) { return {0, uint8_t(s), uint8_t(forceSync)}; }
Bytes str(const std::string& s) {
    // A string element: type 4, little-endian u16 length, then the bytes; str("##c") is {4, 3, 0,
    // '#', '#', 'c'}, six bytes.
    Bytes b = {4, uint8_t(s.size()), uint8_t(s.size() >> 8)};
    for (char c : s) b.push_back(uint8_t(c));
    return b;
}
// An int element: type 2, then four little-endian bytes.
Bytes integer(int32_t v) { return {2, uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

struct MenuCase {
    const char* name;
    Bytes bytes;
    const char* error;  // part of the reason; nullptr: accepted
};

TEST(WireFormat, DrawListsAreCheckedElementByElement) {
    // Byte offsets in the expected errors come from these sizes: a step is 3 bytes and str("##c")
    // is 6, so in "int cut" the int starts at byte 9.
    const MenuCase cases[] = {
        {"empty list", {}, nullptr},
        {"one text", step(Step::Text) + str("hello"), nullptr},
        {"step cut after its type", {0, 0x8e}, "element truncated at byte 0"},
        {"unknown element type", {5, 0, 0}, "unknown element type 5 at byte 0"},
        {"string longer than the list", step(Step::Text) + Bytes{4, 10, 0, 'a'}, "element truncated at byte 3"},
        {"string length cut", step(Step::Text) + Bytes{4, 1}, "element truncated at byte 3"},
        {"int cut", step(Step::Combo) + str("##c") + Bytes{2, 1, 0}, "element truncated at byte 9"},
        {"value where a step belongs", str("##c"), "no draw step before byte 6"},
        {"unknown step", step(Step(0x42)), "no draw step before byte 3"},
        {"argument missing at the end", step(Step::Text), "element missing at byte 3"},
        {"argument of another type", step(Step::Combo) + str("##c") + str("x") + str("a") + integer(-1),
         "Combo argument of the wrong type"},
        {"end without begin", step(Step::EndDisabled), "EndDisabled without BeginDisabled"},
        {"begin left open", step(Step::BeginDisabled) + step(Step::Text) + str("x"), "BeginDisabled left open"},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.name);
        Menu menu;
        std::string error;
        const bool ok = menu.parse(c.bytes.data(), c.bytes.size(), error);
        if (!c.error) {
            EXPECT_TRUE(ok) << error;
        } else {
            EXPECT_FALSE(ok);
            // The error is matched as a substring, so messages may carry more detail.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(WireFormat, PacketSizesAndBasebandHeadersAreChecked) {
    PacketHeader header;
    std::string error;
    // A size of 7 is below the header's own 8.
    const Bytes seven = {2, 0, 0, 0, 7, 0, 0, 0};
    EXPECT_FALSE(readPacketHeader(seven.data(), header, error));
    // 0x00f42401 is 16,000,001.
    const Bytes huge = {2, 0, 0, 0, 0x01, 0x24, 0xf4, 0x00};  // one byte beyond the server's buffers
    EXPECT_FALSE(readPacketHeader(huge.data(), header, error));
    const Bytes largest = {2, 0, 0, 0, 0x00, 0x24, 0xf4, 0x00};
    EXPECT_TRUE(readPacketHeader(largest.data(), header, error)) << error;
    // The largest accepted size equals kMaxPacketSize.
    EXPECT_EQ(header.size, kMaxPacketSize);

    const struct {
        const char* name;
        Bytes payload;
        const char* error;
    } cases[] = {
        {"no header", {0, 0, 2, 0, 0, 0, 0}, "without its header"},
        {"compressed", {1, 0, 2, 0, 0, 0, 0, 0}, "with compression 1"},
        {"half a float32 frame", Bytes{0, 0, 2, 0, 0, 0, 0, 0} + Bytes(4), "float32 baseband of 4 bytes"},
        {"half an int16 frame", Bytes{0, 0, 1, 0, 0, 0, 0, 0} + Bytes(2), "int16 baseband of 2 bytes"},
        {"half an int8 frame", Bytes{0, 0, 0, 0, 0, 0, 0, 0} + Bytes(1), "int8 baseband of 1 bytes"},
        {"unknown type", {0, 0, 3, 0, 0, 0, 0, 0}, "unknown sample type 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::complex<float>> out;
        // error is reused; each case's failure overwrites it before the match below.
        EXPECT_FALSE(decodeBaseband(c.payload.data(), c.payload.size(), out, error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace sdrpp_remote
