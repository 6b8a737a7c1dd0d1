// Text for the machine-readable reports: every string of a record (a
// program's argument, a file name, a line of the program's output) can hold
// any bytes, and each format takes only some of them. Written by hand, one
// place for all writers (what a person reads on a terminal: judge/visible.hpp).
#pragma once

#include <string>
#include <string_view>

#include "judge/utf8.hpp"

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
