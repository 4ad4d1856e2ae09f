#pragma once

// A peer's words (a server's names, reasons and refusals, a discovery answer) on their way to
// a terminal or a log: nothing in them may steer the terminal, fake a line or turn text
// around. Every output of a peer's text goes through cleanText.

#include <string>

namespace quorvan_net {

// How a text is laid out where it is shown: one line (a status, a log line, an error), or a
// block (a document printed whole), whose line feeds and tabs stay.
enum class TextLayout { kLine, kBlock };

// The text with every C0 control and DEL, every byte that is not well-formed UTF-8 (C1 in
// its 8-bit form among them) written as "\xNN", and the C1 controls, bidirectional controls
// and line separators of UTF-8 written as "\uNNNN". Other UTF-8 is kept. Cleaning cleaned
// text changes nothing, so a message may be cleaned where it is built and where it is shown.
std::string cleanText(const std::string& peerText, TextLayout layout = TextLayout::kLine);

}  // namespace quorvan_net
