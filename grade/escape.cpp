/*
 * Turns arbitrary bytes into JSON, CSV or HTML text that is valid UTF-8. The three public
 * functions walk the text alike: utf8_length judges the sequence at the current position, a valid
 * one is copied or escaped whole, and an invalid one costs a single byte, replaced by U+FFFD,
 * before decoding resumes at the next. No state is kept between calls.
 */
#include "grade/escape.hpp"

#include <cstdint>
#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0.
std::size_t utf8_length(std::string_view text, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(at);
    if (first < 0x80) return 1;
    // Bytes 0x80 to 0xc1 cannot start a sequence: they are continuation bytes or would begin an
    // overlong two-byte form. That is why the overlong test below needs only lengths 3 and 4.
    std::size_t length = first >= 0xf0 ? 4 : first >= 0xe0 ? 3 : first >= 0xc2 ? 2 : 0;
    if (length == 0 || first > 0xf4 || at + length > text.size()) return 0;
    // The mask keeps the payload bits of the first byte. For e2 82 ac it is 0x0f, and code grows
    // from 0x2 over 0x82 to 0x20ac.
    std::uint32_t code = first & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3f);
    }
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    bool surrogate = code >= 0xd800 && code <= 0xdfff;
    return overlong || surrogate || code > 0x10ffff ? 0 : length;
}

constexpr const char* REPLACEMENT = "\xef\xbf\xbd";

}  // namespace

std::string json_quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        std::size_t length = utf8_length(text, at);
        if (length == 0) {
            out += "\\ufffd";
            ++at;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out.append(text.substr(at, length));
        }
        at += length;
    }
    return out + "\"";
}

std::string csv_quoted(std::string_view text) {
    std::string clean;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = utf8_length(text, at);
        clean += length == 0 ? std::string_view(REPLACEMENT) : text.substr(at, length);
        at += length == 0 ? 1 : length;
    }
    // A field without special characters stays bare; otherwise quotes are doubled, so a"b becomes
    // "a""b".
    if (clean.find_first_of(",\"\r\n") == std::string::npos) return clean;
    std::string out = "\"";
    for (char c : clean) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string html_escaped(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        std::size_t length = utf8_length(text, at);
        // Carriage return is among the replaced characters.
        if (length == 0 || (c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
            out += REPLACEMENT;
            ++at;
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.append(text.substr(at, length));
        }
        at += length;
    }
    return out;
}
