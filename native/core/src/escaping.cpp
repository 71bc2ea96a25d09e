// Escaping text for a terminal (see escaping.h).
#include "veltrow/escaping.h"

#include <cstddef>

namespace veltrow {
namespace {

// The length of the UTF-8 sequence that starts `text`, or 0 when it starts with no valid one.
std::size_t utf8_sequence_length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;   // no overlong forms
        high = lead == 0xed ? 0x9f : 0xbf;  // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;  // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xbf) {
            return 0;
        }
    }
    return length;
}

// The code point of the valid UTF-8 sequence of `length` bytes that starts `text`.
char32_t code_point(std::string_view text, std::size_t length) {
    static constexpr unsigned char lead_bits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    char32_t point = static_cast<unsigned char>(text[0]) & lead_bits[length];
    for (std::size_t i = 1; i < length; ++i) {
        point = (point << 6) | (static_cast<unsigned char>(text[i]) & 0x3f);
    }
    return point;
}

// The C1 controls, which some terminals obey as they obey ESC sequences, and the bidirectional
// marks, embeddings, overrides and isolates, which make a terminal show the text after them in
// another order than it was written.
bool is_escaped_format_character(char32_t point) {
    return (point >= 0x80 && point <= 0x9f) || point == 0x061c || point == 0x200e ||
           point == 0x200f || (point >= 0x202a && point <= 0x202e) ||
           (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

std::string escape_control_characters(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    while (!text.empty()) {
        const auto lead = static_cast<unsigned char>(text[0]);
        const std::size_t length = utf8_sequence_length(text);
        if (lead == '\t' || lead == '\n' || lead == '\r') {
            escaped += lead == '\t' ? "\\t" : lead == '\n' ? "\\n" : "\\r";
        } else if (length == 0 || lead < 0x20 || lead == 0x7f) {
            escaped.append("\\x").append(1, digits[lead >> 4]).append(1, digits[lead & 0xf]);
        } else if (const char32_t point = code_point(text, length);
                   is_escaped_format_character(point)) {
            escaped.append("\\u");
            for (int shift = 12; shift >= 0; shift -= 4) {
                escaped.append(1, digits[(point >> shift) & 0xf]);
            }
        } else {
            escaped.append(text.substr(0, length));
        }
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return escaped;
}

}  // namespace veltrow
