/*
 * Parses a protocol text into a JsonValue tree by recursive descent. It also offers accessors that
 * turn missing or mistyped members into neutral values, and jsonQuote for writing strings.
 * parseJsonDocument checks the byte limit first. A Reader then walks the text once, counting every
 * value against the value limit before building it and capping the nesting depth, so an oversized
 * or deeply nested document stops early. Any failure resets the output to null, so callers see
 * either a complete tree or a null one.
 */
#include "protocol/json_value.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "protocol/c_locale_number.h"

namespace quorvan_net {

namespace {

// Values at depths 0 to 8 are read. A value at depth 9 makes the document malformed rather than
// too large.
const int kMaxDepth = 8;

class Reader {
public:
    // The Reader holds a reference to the text, so the string must outlive it. pos_ only ever
    // moves forward.
    Reader(const std::string& text, std::size_t maxValues) : text_(text), pos_(0), valuesLeft_(maxValues) {}

    // tooLarge_ is checked before the parse result because reaching the value cap also makes value
    // return false, and that must not be reported as malformed. Text other than whitespace after
    // the first value, as in "{} x", makes the document malformed.
    JsonOutcome document(JsonValue& out) {
        skipWhitespace();
        const bool parsed = value(out, 0);
        if (tooLarge_) return JsonOutcome::kTooLarge;
        if (!parsed) return JsonOutcome::kMalformed;
        skipWhitespace();
        return pos_ == text_.size() ? JsonOutcome::kParsed : JsonOutcome::kMalformed;
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    // peek indexes text_ without a check, so every caller tests atEnd first.
    char peek() const { return text_[pos_]; }

    void skipWhitespace() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }

    // Matches the literal as a prefix only, so "trueish" consumes "true", and the leftover letters
    // then fail the container or document check.
    bool word(const char* literal) {
        std::size_t length = std::strlen(literal);
        if (text_.compare(pos_, length, literal) != 0) return false;
        pos_ += length;
        return true;
    }

    // Dispatches on the first character. Strings, literals and numbers fill out directly, and
    // containers recurse with depth + 1 for each element.
    bool value(JsonValue& out, int depth) {
        if (depth > kMaxDepth || atEnd()) return false;
        // Counted before it is built: one value past the cap ends the reading.
        if (valuesLeft_ == 0) {
            tooLarge_ = true;
            return false;
        }
        --valuesLeft_;
        char c = peek();
        if (c == '"') {
            out.kind = JsonValue::kString;
            return string(out.text);
        }
        if (word("true")) {
            out.kind = JsonValue::kBoolean;
            out.number = 1.0;
            return true;
        }
        if (word("false")) {
            out.kind = JsonValue::kBoolean;
            out.number = 0.0;
            return true;
        }
        if (word("null")) {
            out.kind = JsonValue::kNull;
            return true;
        }
        // The first character only gates entry; strtod then decides how much of the text forms the
        // number.
        if ((c >= '0' && c <= '9') || c == '-') return number(out);
        if (c == '{' || c == '[') return container(out, depth);
        return false;
    }

    bool number(JsonValue& out) {
        // strtod needs a terminated string; text_ is a std::string, so c_str() is. The C
        // locale's form is read whatever LC_NUMERIC the host has set.
        const char* start = text_.c_str() + pos_;
        char* end = nullptr;
        double parsed = cLocaleStrtod(start, &end);
        // Reading no characters, or an infinite result as from "1e999", fails the value, so every
        // stored number is finite.
        if (end == start || !std::isfinite(parsed)) return false;
        out.kind = JsonValue::kNumber;
        out.number = parsed;
        pos_ += static_cast<std::size_t>(end - start);
        return true;
    }

    // Objects and arrays share one loop, and a key is read only for objects. An empty container
    // returns right after its closer. A trailing comma, as in [1,], fails because the element read
    // after it meets ']'.
    bool container(JsonValue& out, int depth) {
        const bool isObject = peek() == '{';
        const char closer = isObject ? '}' : ']';
        out.kind = isObject ? JsonValue::kObject : JsonValue::kArray;
        ++pos_;
        skipWhitespace();
        if (atEnd()) return false;
        if (peek() == closer) {
            ++pos_;
            return true;
        }
        for (;;) {
            std::string key;
            if (isObject) {
                if (atEnd() || peek() != '"' || !string(key)) return false;
                skipWhitespace();
                if (atEnd() || peek() != ':') return false;
                ++pos_;
                skipWhitespace();
            }
            JsonValue element;
            if (!value(element, depth + 1)) return false;
            if (isObject) {
                out.members[key] = std::move(element);  // the last occurrence wins
            } else {
                out.items.push_back(std::move(element));
            }
            skipWhitespace();
            if (atEnd()) return false;
            if (peek() == ',') {
                ++pos_;
                skipWhitespace();
                continue;
            }
            if (peek() == closer) {
                ++pos_;
                return true;
            }
            return false;
        }
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    static void appendUtf8(std::string& out, unsigned unit) {
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
        } else if (unit < 0x800) {
            out.push_back(static_cast<char>(0xC0 + unit / 64));
            out.push_back(static_cast<char>(0x80 + unit % 64));
        } else {
            out.push_back(static_cast<char>(0xE0 + unit / 4096));
            out.push_back(static_cast<char>(0x80 + (unit / 64) % 64));
            out.push_back(static_cast<char>(0x80 + unit % 64));
        }
    }

    // Starts at the opening quotation mark and ends just past the closing one. Raw bytes, control
    // characters included, are copied as they are. An escape of any other character, such as \" or
    // \/, keeps that character.
    bool string(std::string& out) {
        ++pos_;  // opening quotation mark
        for (;;) {
            if (atEnd()) return false;
            char c = text_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (atEnd()) return false;
            char escaped = text_[pos_++];
            switch (escaped) {
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    // Exactly four hex digits must follow, or the string fails.
                    if (text_.size() - pos_ < 4) return false;
                    unsigned unit = 0;
                    for (int i = 0; i < 4; ++i) {
                        int digit = hexValue(text_[pos_ + static_cast<std::size_t>(i)]);
                        if (digit < 0) return false;
                        unit = unit * 16 + static_cast<unsigned>(digit);
                    }
                    pos_ += 4;
                    appendUtf8(out, unit);
                    break;
                }
                default: out.push_back(escaped); break;
            }
        }
    }

    const std::string& text_;
    std::size_t pos_;
    std::size_t valuesLeft_;
    bool tooLarge_ = false;
};

// A function-local static gives every accessor one shared null value to return by reference.
const JsonValue& nullValue() {
    static const JsonValue value;
    return value;
}

bool isNumeric(const JsonValue& value) {
    return value.kind == JsonValue::kBoolean || value.kind == JsonValue::kNumber;
}

}  // namespace

// The byte check comes first, so an oversized text is refused without being read. out is reset
// both before and after, so a failed parse never leaves a partial tree.
JsonParse parseJsonDocument(const std::string& text, JsonValue& out, const JsonLimits& limits) {
    out = JsonValue();
    JsonParse parse;
    parse.outcome = text.size() > limits.bytes ? JsonOutcome::kTooLarge : Reader(text, limits.values).document(out);
    if (parse.outcome != JsonOutcome::kParsed) out = JsonValue();
    return parse;
}

std::string jsonTooLargeText(const std::string& what, std::size_t bytes, const JsonLimits& limits) {
    return what + " is too large: " + std::to_string(bytes) + " bytes (at most " + std::to_string(limits.bytes) +
           " bytes and " + std::to_string(limits.values) + " values)";
}

const JsonValue& member(const JsonValue& object, const std::string& key) {
    if (object.kind != JsonValue::kObject) return nullValue();
    auto found = object.members.find(key);
    return found == object.members.end() ? nullValue() : found->second;
}

std::string stringMember(const JsonValue& object, const std::string& key) {
    const JsonValue& value = member(object, key);
    return value.kind == JsonValue::kString ? value.text : std::string();
}

// true and any non-zero number count as set; a string such as "true" does not.
bool flagMember(const JsonValue& object, const std::string& key) {
    const JsonValue& value = member(object, key);
    return isNumeric(value) && value.number != 0.0;
}

double numberMember(const JsonValue& object, const std::string& key) { return numberOf(member(object, key)); }

double numberOf(const JsonValue& value) { return isNumeric(value) ? value.number : 0.0; }

// Only whole numbers within int's range are returned. 3.5 or 3e10 gives the default, while true
// gives 1.
int intMember(const JsonValue& object, const std::string& key, int defaultValue) {
    const JsonValue& value = member(object, key);
    if (!isNumeric(value)) return defaultValue;
    double number = value.number;
    if (std::floor(number) != number || number < -2147483648.0 || number > 2147483647.0) return defaultValue;
    return static_cast<int>(number);
}

std::string jsonQuote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 32) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

}  // namespace quorvan_net
