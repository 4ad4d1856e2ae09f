// A peer's text on its way to a terminal: what steers a terminal is shown, not obeyed.

#include <gtest/gtest.h>

#include <string>

#include "net/clean_text.h"

namespace {

using quorvan_net::cleanText;

TEST(CleanText, ShowsWhatWouldSteerATerminal) {
    struct TextCase {
        const char* name;
        std::string bytes;
        std::string shown;
    };
    const TextCase cases[] = {
        {"plain", "Quorvan Rack 2", "Quorvan Rack 2"},
        {"UTF-8 kept", "K\xC3\xBC" "che \xE2\x82\xAC \xF0\x9F\x93\xA1", "K\xC3\xBC" "che \xE2\x82\xAC \xF0\x9F\x93\xA1"},
        {"clear screen", "a\x1B[2J", "a\\x1b[2J"},
        {"title (OSC 0)", "\x1B]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"clipboard (OSC 52)", "\x1B]52;c;b3duZWQ=\x1B\\", "\\x1b]52;c;b3duZWQ=\\x1b\\"},
        {"line above rewritten", "ok\r\x1B[1A\x1B[2Kfake", "ok\\x0d\\x1b[1A\\x1b[2Kfake"},
        {"newline, tab and NUL", std::string("a\nb\tc\0d", 7), "a\\x0ab\\x09c\\x00d"},
        {"DEL", "a\x7F", "a\\x7f"},
        {"C1 CSI, 8-bit", "a\x9B" "2J", "a\\x9b2J"},
        {"C1 CSI, UTF-8", "a\xC2\x9B" "2J", "a\\u009b2J"},
        {"C1 OSC, UTF-8", "\xC2\x9D" "0;t\xC2\x9C", "\\u009d0;t\\u009c"},
        {"right-to-left override", "abc\xE2\x80\xAEgpj.exe", "abc\\u202egpj.exe"},
        {"isolates and marks", "\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8F\xD8\x9C", "\\u2066x\\u2069\\u200f\\u061c"},
        {"line separator", "a\xE2\x80\xA8" "b", "a\\u2028b"},
        {"lone continuation byte", "a\x80", "a\\x80"},
        {"cut sequence", "a\xE2\x82", "a\\xe2\\x82"},
        {"overlong form", "\xC0\xAF", "\\xc0\\xaf"},
        {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Backslashes in the input are kept as they are, which is why text already escaped once
        // survives a second pass unchanged.
        const std::string shown = cleanText(c.bytes);
        EXPECT_EQ(shown, c.shown);
        // Cleaned twice (where a message is built and where it is shown): the same text.
        EXPECT_EQ(cleanText(shown), shown);
    }
}

TEST(CleanText, EveryByteAloneComesOutPrintable) {
    // Alone, every byte from 0x80 up is incomplete or invalid UTF-8, so this loop drives the
    // per-byte escape path as well as the ASCII controls.
    for (int byte = 0; byte < 256; ++byte) {
        const std::string shown = cleanText(std::string(1, static_cast<char>(byte)));
        for (char c : shown) {
            const unsigned char u = static_cast<unsigned char>(c);
            // Printable ASCII is 0x20 to 0x7E; a failure names the input byte, not the output
            // character.
            EXPECT_TRUE(u >= 0x20 && u < 0x7F) << "byte " << byte;
        }
    }
}

}  // namespace
