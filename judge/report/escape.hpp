// Text for the machine-readable reports: every string of a record (a
// program's argument, a file name, a line of the program's output) can hold
// any bytes, and each format takes only some of them. Written by hand, one
// place for all writers.
#pragma once

#include <cstdint>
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

// XML 1.0 character data or an attribute value (quotes not included): the
// markup characters as entities; characters XML 1.0 forbids (most control
// characters) and bytes that are not UTF-8 become U+FFFD. In an attribute a
// line feed, carriage return or tab is a character reference, so that
// attribute normalisation keeps it.
std::string xml_text(std::string_view text);
std::string xml_attribute(std::string_view text);

// One field of an RFC 4180 row: quoted when it holds a comma, a quote, a
// line break or blanks at its ends; bytes that are not UTF-8 become U+FFFD.
std::string csv_field(std::string_view text);

// A TAP line's description: one line, UTF-8, "#" and "\" escaped as TAP
// version 14 asks; control characters and bytes that are not UTF-8 become U+FFFD.
std::string tap_description(std::string_view text);
