#include "judge/report/escape.hpp"

namespace {

// Calls emit(code_point) for each character of text, REPLACEMENT_CHARACTER
// for each piece that is not UTF-8.
template <typename Emit>
void for_each_character(std::string_view text, Emit emit) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        char32_t code_point = decode_utf8(text, at, length);
        emit(code_point == INVALID_UTF8 ? REPLACEMENT_CHARACTER : code_point);
        at += length;
    }
}

// Control characters (C0, DEL and C1) other than the ones a format keeps.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

}  // namespace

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
        return INVALID_UTF8;
    }
    // A sequence cut short is one replacement for its good part (the
    // "maximal subpart" that common decoders replace).
    for (std::size_t i = 1; i <= needed; ++i) {
        unsigned char next = at + i < text.size() ? byte(i) : 0;
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf)) {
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

namespace {

// The characters of XML 1.0 (its Char production), less the markup ones.
std::string xml_escaped(std::string_view text, bool attribute) {
    std::string out;
    for_each_character(text, [&out, attribute](char32_t c) {
        switch (c) {
            case '&': out += "&amp;"; return;
            case '<': out += "&lt;"; return;
            case '>': out += "&gt;"; return;
            case '"': out += attribute ? "&quot;" : "\""; return;
            case '\n': out += attribute ? "&#10;" : "\n"; return;
            case '\r': out += "&#13;"; return;  // a raw one becomes a line feed when read
            case '\t': out += attribute ? "&#9;" : "\t"; return;
            default: break;
        }
        bool allowed = c >= 0x20 && c != 0x7f && c != 0xfffe && c != 0xffff;
        append_utf8(out, allowed ? c : REPLACEMENT_CHARACTER);
    });
    return out;
}

}  // namespace

std::string xml_text(std::string_view text) { return xml_escaped(text, false); }
std::string xml_attribute(std::string_view text) { return xml_escaped(text, true); }

std::string csv_field(std::string_view text) {
    std::string valid;
    for_each_character(text, [&valid](char32_t c) { append_utf8(valid, c); });
    bool quoted = valid.find_first_of(",\"\r\n") != std::string::npos ||
                  (!valid.empty() && (valid.front() == ' ' || valid.back() == ' '));
    if (!quoted) return valid;
    std::string out = "\"";
    for (char c : valid) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string tap_description(std::string_view text) {
    std::string out;
    for_each_character(text, [&out](char32_t c) {
        if (c == '#' || c == '\\') out += '\\';
        append_utf8(out, is_control(c) ? REPLACEMENT_CHARACTER : c);
    });
    return out;
}
