/*
 * Converts between UTF-8 bytes and code points, one sequence at a time. Decoding takes from the
 * lead byte its payload bits, the number of bytes to follow and the range of the second, then
 * checks each following byte and shifts in its six bits. The validity test steps through a text by
 * the lengths decoding gives and stops at the first failure. No state is kept between calls.
 */
#include "judge/utf8.hpp"

char32_t decode_utf8(std::string_view text, std::size_t at, std::size_t& length) {
    length = 1;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return lead;
    std::size_t needed = 0;
    char32_t value = 0;
    unsigned char low = 0x80;   // the range of the second byte, which rules out
    unsigned char high = 0xbf;  // overlong forms, surrogates and values beyond U+10FFFF
    if (lead >= 0xc2 && lead <= 0xdf) {
        needed = 1;
        value = lead & 0x1fu;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        needed = 2;
        value = lead & 0x0fu;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        needed = 3;
        value = lead & 0x07u;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        // Continuation bytes, 0xc0, 0xc1 and 0xf5 upwards cannot lead; length stays 1, so a caller
        // stepping by it still advances.
        return INVALID_UTF8;
    }
    // A sequence cut short is one replacement for its good part (the
    // "maximal subpart" that common decoders replace).
    for (std::size_t i = 1; i <= needed; ++i) {
        // The 0 past the end lies below both ranges, so a truncated sequence fails without a read
        // beyond text.
        unsigned char next = at + i < text.size() ? byte(i) : 0;
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) {
            // For e2 82 41 the check fails at i = 2: length covers e2 82, and 41 is left to be
            // decoded on its own.
            length = i;
            return INVALID_UTF8;
        }
        value = (value << 6) | (next & 0x3fu);
    }
    length = needed + 1;
    return value;
}

void append_utf8(std::string& out, char32_t c) {
    auto put = [&out](unsigned value) { out += static_cast<char>(value); };
    if (c < 0x80) {
        put(static_cast<unsigned>(c));
    } else if (c < 0x800) {
        put(0xc0 | static_cast<unsigned>(c >> 6));
        put(0x80 | static_cast<unsigned>(c & 0x3f));
    } else if (c < 0x10000) {
        // U+20AC becomes e2 82 ac: its top four bits, then six, then six.
        put(0xe0 | static_cast<unsigned>(c >> 12));
        put(0x80 | static_cast<unsigned>((c >> 6) & 0x3f));
        put(0x80 | static_cast<unsigned>(c & 0x3f));
    } else {
        put(0xf0 | static_cast<unsigned>(c >> 18));
        put(0x80 | static_cast<unsigned>((c >> 12) & 0x3f));
        put(0x80 | static_cast<unsigned>((c >> 6) & 0x3f));
        put(0x80 | static_cast<unsigned>(c & 0x3f));
    }
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        if (decode_utf8(text, at, length) == INVALID_UTF8) return false;
        at += length;
    }
    return true;
}
