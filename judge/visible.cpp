#include "judge/visible.hpp"

#include <cstdio>

#include "judge/utf8.hpp"

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

template <std::size_t N>
bool in_ranges(char32_t c, const Range (&ranges)[N]) {
    for (const Range& range : ranges)
        if (c >= range.first && c <= range.last) return true;
    return false;
}

// Characters beyond ASCII that show as nothing, as a mere blank, or change
// how the rest of the line is drawn: C1 controls, spaces other than the
// blank, zero-width and direction characters, fillers, tags, noncharacters.
constexpr Range UNSEEN[] = {
    {0x80, 0xa0},     {0xad, 0xad},     {0x61c, 0x61c},   {0x115f, 0x1160},
    {0x1680, 0x1680}, {0x180e, 0x180e}, {0x2000, 0x200f}, {0x2028, 0x202f},
    {0x205f, 0x206f}, {0x3000, 0x3000}, {0x3164, 0x3164}, {0xfeff, 0xfeff},
    {0xffa0, 0xffa0}, {0xfff9, 0xfffb}, {0xfffe, 0xffff}, {0xe0000, 0xe007f},
};

// Combining marks that common terminals draw on the character before them.
constexpr Range COMBINING[] = {
    {0x300, 0x36f},   {0x483, 0x489},   {0x591, 0x5bd},   {0x610, 0x61a},   {0x64b, 0x65f},
    {0x1ab0, 0x1aff}, {0x1dc0, 0x1dff}, {0x20d0, 0x20ff}, {0xfe00, 0xfe0f}, {0xfe20, 0xfe2f},
};

// Characters two columns wide (East Asian wide and full-width, most emoji).
constexpr Range WIDE[] = {
    {0x1100, 0x115f},   {0x2e80, 0x303e},   {0x3041, 0x33ff},   {0x3400, 0x4dbf},   {0x4e00, 0x9fff},
    {0xa000, 0xa4cf},   {0xa960, 0xa97f},   {0xac00, 0xd7a3},   {0xf900, 0xfaff},   {0xfe10, 0xfe19},
    {0xfe30, 0xfe6f},   {0xff00, 0xff60},   {0xffe0, 0xffe6},   {0x1f300, 0x1f64f}, {0x1f680, 0x1f6ff},
    {0x1f900, 0x1f9ff}, {0x1fa70, 0x1faff}, {0x20000, 0x2fffd}, {0x30000, 0x3fffd},
};

constexpr const char* VISIBLE_BLANK = "\xe2\x90\xa0";  // U+2420 SYMBOL FOR SPACE

void append_hex_bytes(std::string& out, std::string_view bytes) {
    for (char byte : bytes) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(byte));
        out += hex;
    }
}

// The C escape of a control byte that has one, or null.
const char* c_escape(char32_t c) {
    switch (c) {
        case '\n': return "\\n";
        case '\t': return "\\t";
        case '\r': return "\\r";
        case '\v': return "\\v";
        case '\f': return "\\f";
        case '\0': return "\\0";
        default: return nullptr;
    }
}

// Appends the piece of text at `at` (one character, or one byte that is not
// UTF-8) as it is shown; returns its length in bytes.
std::size_t append_visible(std::string& out, std::string_view text, std::size_t at, TextShape shape,
                           bool literal) {
    std::size_t length = 1;
    char32_t c = decode_utf8(text, at, length);
    if (c == INVALID_UTF8) length = 1;  // each byte of a broken sequence on its own
    std::string_view piece = text.substr(at, length);
    if (shape == TextShape::BLOCK && (c == '\n' || c == '\t')) {
        out += static_cast<char>(c);
    } else if (literal && (c == '"' || c == '\\')) {
        out += '\\';
        out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
        const char* escape = c_escape(c);
        if (escape != nullptr) {
            out += escape;
        } else {
            append_hex_bytes(out, piece);
        }
    } else if (c == INVALID_UTF8 || in_ranges(c, UNSEEN)) {
        append_hex_bytes(out, piece);
    } else {
        out += piece;
    }
    return length;
}

std::string visible(std::string_view text, TextShape shape, bool literal) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) at += append_visible(out, text, at, shape, literal);
    return out;
}

std::size_t trailing_blanks(std::string_view line) {
    std::size_t end = line.size();
    while (end > 0 && line[end - 1] == ' ') --end;
    return line.size() - end;
}

std::size_t character_width(char32_t c) {
    if (c == INVALID_UTF8) return 1;
    if (in_ranges(c, COMBINING)) return 0;
    return in_ranges(c, WIDE) ? 2 : 1;
}

}  // namespace

std::string visible_text(std::string_view text, TextShape shape) { return visible(text, shape, false); }

std::string visible_line(std::string_view line) {
    std::size_t blanks = trailing_blanks(line);
    std::string out = visible(line.substr(0, line.size() - blanks), TextShape::LINE, false);
    for (std::size_t i = 0; i < blanks; ++i) out += VISIBLE_BLANK;
    return out;
}

std::size_t visible_column(std::string_view line, std::size_t at) {
    std::size_t column = 0;
    std::string piece;
    for (std::size_t start = 0; start < line.size();) {
        piece.clear();
        std::size_t length = append_visible(piece, line, start, TextShape::LINE, false);
        if (start + length > at) break;
        column += display_width(piece);  // a trailing blank's mark is one column, as the blank is
        start += length;
    }
    return column;
}

std::string escape_text(std::string_view text) { return visible(text, TextShape::LINE, true); }

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        char32_t c = decode_utf8(text, at, length);
        width += character_width(c);
        at += c == INVALID_UTF8 ? 1 : length;
    }
    return width;
}

std::string pad_right(std::string_view text, std::size_t width) {
    std::size_t used = display_width(text);
    return std::string(text) + std::string(width > used ? width - used : 0, ' ');
}

std::string pad_left(std::string_view text, std::size_t width) {
    std::size_t used = display_width(text);
    return std::string(width > used ? width - used : 0, ' ') + std::string(text);
}
