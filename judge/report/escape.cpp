#include "judge/report/escape.hpp"

namespace {

// Calls emit(code_point) for each character of text, REPLACEMENT_CHARACTER
// for each piece that is not UTF-8.
template <typename Emit>
void for_each_character(std::string_view text, Emit emit) {
    // decode_utf8 sets length to at least 1, even for bad input, so the loop always moves on.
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
        // Tab, line feed and carriage return were dealt with in the switch, so this test need not
        // allow them. DEL is replaced here, while the C1 characters pass unchanged.
        bool allowed = c >= 0x20 && c != 0x7f && c != 0xfffe && c != 0xffff;
        append_utf8(out, allowed ? c : REPLACEMENT_CHARACTER);
    });
    return out;
}

}  // namespace

std::string xml_text(std::string_view text) { return xml_escaped(text, false); }
std::string xml_attribute(std::string_view text) { return xml_escaped(text, true); }

// The text is repaired first, and the need for quotes is judged on the result. Inside quotes a
// quote is doubled: a"b,c becomes "a""b,c". Control characters are kept.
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
        // A line feed is a control character and so becomes U+FFFD, which keeps the description on
        // one line. "a#1" becomes "a\#1".
        if (c == '#' || c == '\\') out += '\\';
        append_utf8(out, is_control(c) ? REPLACEMENT_CHARACTER : c);
    });
    return out;
}
