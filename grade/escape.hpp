// Escaping for the class outputs. The judge's report writers will bring the
// same for their formats; until then these few live here, in one file.
#pragma once

#include <string>
#include <string_view>

// A JSON string literal, quotes included: control characters as \u escapes,
// bytes that are not UTF-8 as \ufffd.
std::string json_quoted(std::string_view text);
// One RFC 4180 field: quoted when it holds a comma, a quote or a line break.
std::string csv_quoted(std::string_view text);
// HTML text or attribute content: & < > " ' as references, bytes that are
// not UTF-8 and control characters other than tab and line feed as U+FFFD.
std::string html_escaped(std::string_view text);
