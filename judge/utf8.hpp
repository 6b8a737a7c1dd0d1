// UTF-8, decoded and encoded in one place for every writer of text: the
// reports, the class outputs and what a person reads on a terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char32_t REPLACEMENT_CHARACTER = 0xfffd;
inline constexpr char32_t INVALID_UTF8 = 0x110000;  // beyond every code point

// Decodes the UTF-8 sequence at text[at] (at < text.size()): its code point
// and length. Where the bytes are not UTF-8 (overlong forms, surrogates and
// values above U+10FFFF included) gives INVALID_UTF8 and the length of the
// piece that one replacement character stands for: a lead byte with the
// continuation bytes that were right so far.
char32_t decode_utf8(std::string_view text, std::size_t at, std::size_t& length);

void append_utf8(std::string& out, char32_t code_point);

// Whether text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
