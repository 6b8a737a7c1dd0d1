// Text that a person reads on a terminal or in a text file (the text report,
// the class table, the feedback), made of bytes that a program wrote: its
// output, standard error, build log, or a file name. Printable characters
// appear as they are, quotes and backslashes included; whatever cannot be
// seen, or could move the cursor, clear the screen or forge a line, is
// marked. Every text writer uses this one function.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class TextShape {
    LINE,   // one line: a line feed or tab is marked like any control character
    BLOCK,  // several lines (a build log): line feeds and tabs are kept
};

// The marks: \n \t \r \v \f \0 as in C; every other control byte, each
// byte that is not UTF-8, and the bytes of a character that shows as
// nothing or as a mere blank (C1 controls, format characters such as the
// direction overrides, spaces other than the blank) as \xHH.
std::string visible_text(std::string_view text, TextShape shape = TextShape::LINE);

// One line of compared output: as visible_text, and the blanks at its end
// as U+2420 (a visible blank), so that a trailing blank shows.
std::string visible_line(std::string_view line);

// The columns that visible_line(line) takes before the character that holds
// byte at of line: where a caret points at that byte.
std::size_t visible_column(std::string_view line, std::size_t at);

// The body of a C string literal for text: as visible_text, and the quote
// and the backslash escaped, so that the literal reads back as the bytes.
std::string escape_text(std::string_view text);

// The columns a text takes on a terminal: a wide (East Asian) character
// two, a combining mark none, any other character one. Meant for visible
// text; a byte that is not UTF-8 counts one.
std::size_t display_width(std::string_view text);

// text followed (pad_right) or preceded (pad_left) by the blanks that
// make it width columns wide; text as it is when it is as wide already.
std::string pad_right(std::string_view text, std::size_t width);
std::string pad_left(std::string_view text, std::size_t width);
