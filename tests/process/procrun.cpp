// procrun: runs one case of the process-level test table (cases.txt) against
// the built program and compares exact standard output, standard error and
// the way the process ended.
//
//   factref_procrun [--rss-relative] TABLE CASE FACTREF GENERATE
//
// TABLE is the case table, CASE the name of the case to run, FACTREF the
// program and GENERATE the "generate" symbolic link to it. Exit status 0 when
// the case passes, 1 when it fails, 2 on a broken table or command line and
// 77 when the case cannot run on this system (ctest reports it as skipped).
//
// With --rss-relative (used for sanitizer builds, whose runtime is large in
// itself) a bound on the peak resident set applies to the growth over a run
// of the same command on the input "0\n" instead of to the whole figure.
//
// One path from a case line to a verdict: read the table, build every case
// from its lines (so that a broken case anywhere fails every test), run the
// chosen case with run_child, compare what it did with what the case
// expects, report. Every child is bounded: 300 s of wall time, 256 MiB of
// output and 4 GiB of address space (none with --rss-relative: a sanitizer
// runtime reserves terabytes of address space).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "proc/child.hpp"
#include "tests/reference/oracle.hpp"

namespace {

constexpr int PASS = 0;
constexpr int FAIL = 1;
constexpr int BROKEN = 2;
constexpr int SKIP = 77;

// Generous bounds of every child: only a program gone wrong meets them.
constexpr double TIME_LIMIT_SECONDS = 300;
// Doubles as the ceiling on how much output this program may have to hold for one child: 256
// shifted by 20 is 268,435,456 bytes.
constexpr std::size_t OUTPUT_LIMIT_BYTES = std::size_t{256} << 20;
// The operand is made a std::size_t before the shift: 4 << 30 is 2^32, which does not fit a 32-bit
// int.
constexpr std::size_t MEMORY_LIMIT_BYTES = std::size_t{4} << 30;

// ---------------------------------------------------------------------------
// Byte streams of the table: a list of texts, each repeated a number of
// times, so that a gigabyte of input is described without being held.

struct Segment {
    // May be empty and may hold any byte, NUL included, so its length is text.size() and not the
    // place of a terminator.
    std::string text;
    // Zero is possible, since the table accepts 0*"text"; start_feed drops such a segment before
    // it is streamed.
    std::uint64_t repeat;
};
using Stream = std::vector<Segment>;

// Works from sizes and repeats alone, so the length of a huge stream is known without building it:
// {"ab", 3} and {"c", 1} give 7.
std::uint64_t stream_size(const Stream& stream) {
    std::uint64_t size = 0;
    for (const Segment& segment : stream) size += segment.text.size() * segment.repeat;
    return size;
}

// Builds the whole stream in memory, so it is for expected texts, patterns and small prefilled
// input. Large input goes through start_feed and feed instead.
std::string materialize(const Stream& stream) {
    std::string text;
    text.reserve(static_cast<std::size_t>(stream_size(stream)));
    for (const Segment& segment : stream)
        for (std::uint64_t i = 0; i < segment.repeat; ++i) text += segment.text;
    return text;
}

// Where a streamed stdin stands in its Stream. Short texts with many repeats
// are first widened to units of a few kilobytes, so that a block is filled
// by a few copies rather than one copy per repeat.
struct Feed {
    // Holds segments of its own, so the Stream it was made from need not outlive it. Each one has
    // a text that is not empty and a repeat of at least 1; feed relies on both.
    Stream segments;
    // The segment being copied; equal to segments.size() once everything has been handed out.
    std::size_t index = 0;
    // Copies of the current segment that are finished, less than its repeat between calls.
    std::uint64_t repeat = 0;
    // Bytes of the current copy already handed out, so that a block can end in the middle of a
    // text.
    std::size_t offset = 0;
};

// Prepares a Stream for feed, keeping the bytes and their order. With "ab" repeated 5000 times, a
// unit takes min(5000, 4096 / 2 + 1) = 2049 copies, or 4098 bytes; 5000 / 2049 gives 2 such units
// and the remaining 902 copies follow as a segment of their own.
Feed start_feed(const Stream& stream) {
    constexpr std::size_t UNIT = 4096;
    Feed feed;
    for (const Segment& segment : stream) {
        // A zero repeat has to go: feed raises its counter before comparing it with repeat, so it
        // would not meet 0 until the 64-bit counter wrapped. The test also keeps the division by
        // the text size below away from zero.
        if (segment.text.empty() || segment.repeat == 0) continue;
        // A text that is long already, or is wanted once, gains nothing from widening.
        if (segment.text.size() >= UNIT || segment.repeat == 1) {
            feed.segments.push_back(segment);
            continue;
        }
        const std::uint64_t per_unit =
            std::min<std::uint64_t>(segment.repeat, UNIT / segment.text.size() + 1);
        std::string unit;
        for (std::uint64_t i = 0; i < per_unit; ++i) unit += segment.text;
        // The division is at least 1, because per_unit is capped at the repeat. Three copies of
        // "ab" become the one unit "ababab" with no rest.
        feed.segments.push_back({unit, segment.repeat / per_unit});
        if (segment.repeat % per_unit != 0)
            feed.segments.push_back({segment.text, segment.repeat % per_unit});
    }
    return feed;
}

// The producer of a streamed stdin (see InputProducer): context is a Feed.
std::size_t feed(void* context, char* buffer, std::size_t capacity) {
    // Position is kept in the Feed between calls, so one Feed serves one run of one child. With
    // {"abc", 2} and a capacity of 4, the first call writes "abca", the second "bc", and the third
    // returns 0, the end of the input.
    Feed& f = *static_cast<Feed*>(context);
    std::size_t used = 0;
    while (used < capacity && f.index < f.segments.size()) {
        const Segment& segment = f.segments[f.index];
        // Copies up to the nearer of two ends, that of the buffer and that of the current text;
        // the loop goes on if there is room left after the text.
        const std::size_t take = std::min(capacity - used, segment.text.size() - f.offset);
        std::memcpy(buffer + used, segment.text.data() + f.offset, take);
        used += take;
        f.offset += take;
        if (f.offset == segment.text.size()) {
            f.offset = 0;
            // A text has just been completed. After the last copy the counter returns to 0 for the
            // next segment, which starts at offset 0 as well.
            if (++f.repeat == segment.repeat) {
                f.repeat = 0;
                ++f.index;
            }
        }
    }
    return used;
}

// ---------------------------------------------------------------------------
// The table.
//
// Top-level lines start in the first column: "# comment", "let NAME value",
// "case NAME [LABEL...]". The lines of a case are indented: "KEY value". A
// further indented line that starts with a quotation mark, a dollar sign or
// a digit continues the value of the line before.
//
// Value tokens: "text" (with \n \r \t \v \f \0 \\ \" and \xHH escapes),
// $NAME (a let, or $ARGV0: the program name the case passes), COUNT*"text"
// or COUNT*$NAME (the text repeated), and bare words (arguments, keywords).
// A # that starts a token begins a comment.

struct Token {
    // Keeps quoted and bare forms apart, because their meaning differs: argv0 none passes no name
    // at all, while argv0 "none" passes the name none.
    enum Kind { WORD, TEXT, REF } kind;
    // A reference stays a name here. flatten_let resolves it for a let, and build_case for the
    // value of a key.
    std::string text;         // the word, the unescaped text, or the name referred to
    std::uint64_t count = 1;  // COUNT* prefix
};

// One key of a case with its whole value: tokens of continuation lines are appended to it, and
// number remains the line of the key, which is what later errors report.
struct Line {
    int number;
    std::string key;
    std::vector<Token> tokens;
};

// A case before its keys are interpreted. Nothing is checked at this stage beyond the syntax of
// the tokens and the name.
struct RawCase {
    std::string name;
    // Used for errors that concern the case as a whole rather than one of its keys.
    int line = 0;
    std::vector<Line> lines;
};

// The complete result of reading. As cases are built only after the last line has been read, a
// case may refer to a let that is defined further down.
struct Table {
    // Values are fully expanded texts, with no references left in them.
    std::map<std::string, std::string> lets;
    std::vector<RawCase> cases;
};

// Thrown by the reading and building functions and caught in main, which prints it after the path
// of the table. The line is 0 when the file could not be opened.
struct TableError {
    int line;
    std::string message;
};

// Serves both case names and $NAME. Since the dash and the dot belong to a name, $a.b refers to a
// let called a.b, not to a followed by ".b".
bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// Returns -1 for anything that is not a hexadecimal digit, which read_quoted turns into an error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text starting at text[pos] == '"'; leaves pos after it.
std::string read_quoted(const std::string& text, std::size_t& pos, int line) {
    // Characters are appended one at a time, so a NUL from \0 or \x00 is kept as an ordinary byte
    // of the text.
    std::string out;
    ++pos;
    while (true) {
        // The text passed in is a single line of the table, so a quoted text cannot run on to the
        // next one; a line break is written as \n, and a long value as several texts on
        // continuation lines.
        if (pos >= text.size()) throw TableError{line, "unterminated text"};
        char c = text[pos++];
        if (c == '"') return out;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (pos >= text.size()) throw TableError{line, "unterminated escape"};
        char e = text[pos++];
        switch (e) {
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'v': out += '\v'; break;
            case 'f': out += '\f'; break;
            case '0': out += '\0'; break;
            case '\\': out += '\\'; break;
            case '"': out += '"'; break;
            case 'x': {
                // Exactly two digits are taken, unlike in C: "\x41B" is the two characters AB (4 *
                // 16 + 1 = 65, then B). The bounds are tested for each digit, so a line that ends
                // early gives -1 and the error.
                int high = pos < text.size() ? hex_value(text[pos]) : -1;
                int low = pos + 1 < text.size() ? hex_value(text[pos + 1]) : -1;
                if (high < 0 || low < 0) throw TableError{line, "\\x needs two hexadecimal digits"};
                out += static_cast<char>(high * 16 + low);
                pos += 2;
                break;
            }
            default: throw TableError{line, std::string("unknown escape \\") + e};
        }
    }
}

// Splits the rest of a line from pos on, which lets read_table pass a whole line together with the
// place where the value starts. Returns an empty list when only blanks or a comment are left.
std::vector<Token> tokenize(const std::string& text, std::size_t pos, int line) {
    std::vector<Token> tokens;
    while (true) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        // A # counts as a comment only here, at the start of a token; inside a quoted text or a
        // bare word it is an ordinary character.
        if (pos >= text.size() || text[pos] == '#') return tokens;
        Token token{Token::WORD, "", 1};
        std::size_t star = pos;
        while (star < text.size() && text[star] >= '0' && text[star] <= '9') ++star;
        // Digits are a repeat count only if a star follows. 3*"ab" gives the count 3 and the text
        // ab, whereas 12 or 40M leaves pos where it was and is read below as a bare word.
        if (star > pos && star < text.size() && text[star] == '*') {
            // Has to be cleared first: strtoull sets errno on overflow but does not reset it on
            // success, so an older error would be taken for one of this number.
            errno = 0;
            token.count = std::strtoull(text.substr(pos, star - pos).c_str(), nullptr, 10);
            if (errno != 0) throw TableError{line, "repeat count out of range"};
            pos = star + 1;
            if (pos >= text.size() || (text[pos] != '"' && text[pos] != '$'))
                throw TableError{line, "COUNT* must be followed by a text or a $NAME"};
        }
        if (text[pos] == '"') {
            token.kind = Token::TEXT;
            token.text = read_quoted(text, pos, line);
        } else if (text[pos] == '$') {
            token.kind = Token::REF;
            std::size_t end = ++pos;
            while (end < text.size() && is_name_char(text[end])) ++end;
            // The end did not move past the dollar sign, as in "$ " or "$+".
            if (end == pos) throw TableError{line, "$ without a name"};
            token.text = text.substr(pos, end - pos);
            pos = end;
        } else {
            std::size_t end = pos;
            while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
            token.text = text.substr(pos, end - pos);
            pos = end;
        }
        // Concerns quoted texts and names, since a bare word runs up to a blank anyway. It rejects
        // "a""b" and $a+ instead of silently making two tokens of them.
        if (pos < text.size() && text[pos] != ' ' && text[pos] != '\t')
            throw TableError{line, "tokens must be separated by blanks"};
        tokens.push_back(token);
    }
}

// Expands the value of a let into one text. A let can refer only to those finished before it, so
// neither a forward reference nor a cycle gets through.
std::string flatten_let(const std::vector<Token>& tokens, const Table& table, int line) {
    std::string out;
    for (const Token& token : tokens) {
        std::string piece;
        if (token.kind == Token::TEXT) {
            piece = token.text;
        } else if (token.kind == Token::REF) {
            auto found = table.lets.find(token.text);
            // $ARGV0 ends up here as well: its value depends on the case, and it is not among the
            // lets.
            if (found == table.lets.end()) throw TableError{line, "unknown $" + token.text};
            piece = found->second;
        } else {
            throw TableError{line, "bare word '" + token.text + "' in a text; quote it"};
        }
        if (token.count * piece.size() > (1u << 20)) throw TableError{line, "a let holds at most 1 MB"};
        for (std::uint64_t i = 0; i < token.count; ++i) out += piece;
    }
    return out;
}

Table read_table(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw TableError{0, "cannot open " + path};
    Table table;
    std::string text;
    int number = 0;
    // Where a continuation line goes: the last key of the current case, or
    // the let being defined.
    std::vector<Token>* continued = nullptr;
    std::string let_name;
    std::vector<Token> let_tokens;
    int let_line = 0;
    // Stores the let that is still open, if there is one. A let is closed late because
    // continuation lines may add to it, and clearing the name makes a further call do nothing.
    auto finish_let = [&] {
        if (!let_name.empty()) table.lets[let_name] = flatten_let(let_tokens, table, let_line);
        let_name.clear();
        let_tokens.clear();
    };
    while (std::getline(file, text)) {
        ++number;
        // std::getline removes only the line feed, so a carriage return would otherwise end up in
        // the last token of the line.
        if (!text.empty() && text.back() == '\r')
            throw TableError{number, "the table must use line feeds only"};
        std::size_t first = text.find_first_not_of(" \t");
        // Skipped before continued is touched, so blank lines and comments may stand between a
        // value and its continuation.
        if (first == std::string::npos || text[first] == '#') continue;
        if (first > 0) {
            char c = text[first];
            // The first character alone decides that this is a continuation, which is why a key
            // cannot start with a quotation mark, a dollar sign or a digit.
            if (c == '"' || c == '$' || (c >= '0' && c <= '9')) {
                // True at the top of the table and right after a case line, where there is no
                // value to extend.
                if (continued == nullptr)
                    throw TableError{number, "continuation line without a value before it"};
                std::vector<Token> more = tokenize(text, first, number);
                continued->insert(continued->end(), more.begin(), more.end());
                continue;
            }
            // A key line ends an open let just as a top-level line does.
            finish_let();
            if (table.cases.empty()) throw TableError{number, "indented line outside a case"};
            std::size_t end = text.find_first_of(" \t", first);
            if (end == std::string::npos) end = text.size();
            // Tokenizing starts at the end of the key, so the key itself is not among the tokens.
            Line line{number, text.substr(first, end - first), tokenize(text, end, number)};
            RawCase& current = table.cases.back();
            current.lines.push_back(line);
            // Points into the vector that has just grown, so it has to be taken after push_back.
            // The next key, let or case replaces the pointer before anything else can move the
            // tokens it refers to.
            continued = &current.lines.back().tokens;
            continue;
        }
        finish_let();
        std::vector<Token> words = tokenize(text, 0, number);
        if (words.size() >= 2 && words[0].kind == Token::WORD && words[0].text == "let" &&
            words[1].kind == Token::WORD) {
            let_name = words[1].text;
            let_line = number;
            // The let before this one has been stored by finish_let above, so a duplicate right
            // after its twin is found too. ARGV0 is reserved for the name that build_case
            // supplies.
            if (table.lets.count(let_name) != 0 || let_name == "ARGV0")
                throw TableError{number, "let " + let_name + " defined twice"};
            // May be empty: the value can come from continuation lines, and with none of those the
            // let is an empty text.
            let_tokens.assign(words.begin() + 2, words.end());
            continued = &let_tokens;
        } else if (words.size() >= 2 && words[0].kind == Token::WORD && words[0].text == "case") {
            // Names must be unique because main picks the case to run by its name.
            for (const RawCase& other : table.cases)
                if (other.name == words[1].text)
                    throw TableError{number, "case " + other.name + " defined twice"};
            for (char c : words[1].text)
                if (!is_name_char(c)) throw TableError{number, "bad case name " + words[1].text};
            // Any words after the name have been checked as tokens but are not kept.
            table.cases.push_back({words[1].text, number, {}});
            continued = nullptr;
        } else {
            throw TableError{number, "expected 'let NAME ...' or 'case NAME [LABEL...]'"};
        }
    }
    // The table may end with a let, with no later line to close it.
    finish_let();
    return table;
}

// ---------------------------------------------------------------------------
// A case, as read from its lines.

struct Ending {
    bool signaled;
    int value;  // exit status or signal number
};

// A case with its references resolved and its keys checked. What a key did not state keeps the
// default given here or stays an empty optional, which the checks tell apart from a value that is
// present but empty.
struct Case {
    std::string name;
    std::string exec = "factref";
    bool no_argv0 = false;
    // Without a value, the path of the program serves as its name. An empty text is still passed
    // as a name, which is not the same as no_argv0.
    std::optional<std::string> argv0;
    std::vector<std::string> args;
    Stream input;
    // Already prefixed with the directory of the table; empty when stdin comes from input.
    std::string input_file;
    bool stdin_untouched = false;
    ChildStdout output = ChildStdout::PIPE;
    bool sigpipe_ignored = false;
    std::optional<Stream> stdout_exact, stderr_exact, output_exact;
    std::optional<std::string> stdout_match, stderr_match, output_match;
    // Arguments of a reference run of factref whose stdout must be the same. An empty list is a
    // valid value: it asks for a run without arguments.
    std::optional<std::vector<std::string>> same_as;
    // Alternatives: ending in any one of these ways passes. build_case makes sure that there is at
    // least one.
    std::vector<Ending> endings;
    std::optional<long> max_rss_kb;
    std::string check;
    // Arguments for a run of factref that gets the stdout of this case as its stdin.
    std::optional<std::vector<std::string>> then_solve;
};

struct Programs {
    std::string factref;
    std::string generate;
    // Set for the whole run from the command line, not by a case.
    bool rss_relative = false;  // also: no bound on the address space
};

// The words of stdout-to. The error text in build_case lists them by hand and has to change
// together with this table.
const std::pair<const char*, ChildStdout> STDOUT_TARGETS[] = {
    {"pipe", ChildStdout::PIPE},
    {"merged", ChildStdout::MERGED},
    {"devfull", ChildStdout::DEV_FULL},
    {"closed", ChildStdout::CLOSED},
    {"broken-pipe", ChildStdout::BROKEN_PIPE},
};

// Turns the raw lines into a Case or throws a TableError. It first looks for duplicate keys, then
// settles exec and argv0, which other values depend on, then goes through the remaining keys in
// order, and finally checks combinations of them.
Case build_case(const RawCase& raw, const Table& table, const Programs& programs,
                const std::string& table_dir) {
    Case c;
    c.name = raw.name;
    // Finds a key whatever its position in the case. The pointers lead into raw, which does not
    // change while the case is built.
    std::map<std::string, const Line*> seen;
    for (const Line& line : raw.lines) {
        if (!seen.emplace(line.key, &line).second)
            throw TableError{line.number, "key " + line.key + " given twice"};
    }
    // For values that are lists of plain strings, such as arguments. Quoting makes an empty
    // argument or one with blanks possible, but references and repeats are refused.
    auto words = [](const Line& line) {
        std::vector<std::string> out;
        for (const Token& token : line.tokens) {
            if (token.kind == Token::REF || token.count != 1)
                throw TableError{line.number, "only words and texts are allowed here"};
            out.push_back(token.text);
        }
        return out;
    };
    auto one_word = [&](const Line& line) {
        std::vector<std::string> out = words(line);
        if (out.size() != 1) throw TableError{line.number, line.key + " takes one value"};
        return out[0];
    };
    // argv0 first: $ARGV0 in other values refers to it.
    if (auto found = seen.find("exec"); found != seen.end()) {
        c.exec = one_word(*found->second);
        if (c.exec != "factref" && c.exec != "generate")
            throw TableError{found->second->number, "exec is factref or generate"};
    }
    const std::string& exec_path = c.exec == "factref" ? programs.factref : programs.generate;
    if (auto found = seen.find("argv0"); found != seen.end()) {
        const Line& line = *found->second;
        if (line.tokens.size() == 1 && line.tokens[0].kind == Token::WORD && line.tokens[0].text == "none") {
            c.no_argv0 = true;
        } else if (line.tokens.size() == 1 && line.tokens[0].kind == Token::TEXT) {
            c.argv0 = line.tokens[0].text;
        } else {
            throw TableError{line.number, "argv0 is a quoted text or the word none"};
        }
    }
    // The same choice as in case_invocation, so $ARGV0 in an expected text equals the name the
    // program really gets. With argv0 none it is empty.
    const std::string argv0 = c.no_argv0 ? std::string() : c.argv0.value_or(exec_path);

    // Keeps each count as a repeat instead of expanding it: 1000000*"7\n" becomes one segment with
    // a text of two bytes.
    auto stream = [&](const Line& line) {
        Stream out;
        for (const Token& token : line.tokens) {
            if (token.kind == Token::WORD)
                throw TableError{line.number, "bare word '" + token.text + "' in a text; quote it"};
            std::string piece = token.text;
            if (token.kind == Token::REF) {
                if (token.text == "ARGV0") {
                    piece = argv0;
                } else {
                    auto let = table.lets.find(token.text);
                    if (let == table.lets.end()) throw TableError{line.number, "unknown $" + token.text};
                    piece = let->second;
                }
            }
            out.push_back({piece, token.count});
        }
        return out;
    };
    // The pieces are joined before they are read as a regular expression, so a let may hold part
    // of a pattern and COUNT* may repeat one.
    auto regex_text = [&](const Line& line) { return materialize(stream(line)); };

    for (const Line& line : raw.lines) {
        const std::string& key = line.key;
        // Handled above, and named here so that they do not count as unknown keys.
        if (key == "exec" || key == "argv0") {
            continue;
        } else if (key == "args") {
            c.args = words(line);
        } else if (key == "stdin") {
            c.input = stream(line);
        } else if (key == "stdin-file") {
            c.input_file = table_dir + "/" + one_word(line);
        } else if (key == "stdin-untouched") {
            if (!line.tokens.empty()) throw TableError{line.number, "stdin-untouched takes no value"};
            c.stdin_untouched = true;
        } else if (key == "stdout-to") {
            const std::string to = one_word(line);
            auto found = std::find_if(std::begin(STDOUT_TARGETS), std::end(STDOUT_TARGETS),
                                      [&](const auto& target) { return to == target.first; });
            if (found == std::end(STDOUT_TARGETS))
                throw TableError{line.number, "stdout-to is pipe, merged, devfull, closed or broken-pipe"};
            c.output = found->second;
        } else if (key == "sigpipe") {
            std::string how = one_word(line);
            if (how != "default" && how != "ignored")
                throw TableError{line.number, "sigpipe is default or ignored"};
            c.sigpipe_ignored = how == "ignored";
        } else if (key == "stdout") {
            // Only the bare word selects the reference run; a quoted "same-as" is an expected text
            // like any other.
            if (!line.tokens.empty() && line.tokens[0].kind == Token::WORD &&
                line.tokens[0].text == "same-as") {
                // The line is const and belongs to the table, so the leading word is taken off a
                // copy.
                Line rest = line;
                rest.tokens.erase(rest.tokens.begin());
                c.same_as = words(rest);
            } else {
                c.stdout_exact = stream(line);
            }
        } else if (key == "stderr") {
            c.stderr_exact = stream(line);
        } else if (key == "output") {
            c.output_exact = stream(line);
        } else if (key == "stdout-match") {
            c.stdout_match = regex_text(line);
        } else if (key == "stderr-match") {
            c.stderr_match = regex_text(line);
        } else if (key == "output-match") {
            c.output_match = regex_text(line);
        } else if (key == "status") {
            for (const std::string& word : words(line)) {
                if (word == "SIGPIPE") {
                    // Written as a name in the table, so the table does not depend on the signal's
                    // number.
                    c.endings.push_back({true, SIGPIPE});
                } else if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos &&
                           word.size() <= 3) {
                    // Only digits, and at most three of them, get here, so atoi can neither fail
                    // nor overflow.
                    c.endings.push_back({false, std::atoi(word.c_str())});
                } else {
                    throw TableError{line.number, "status is a list of exit statuses or SIGPIPE"};
                }
            }
        } else if (key == "max-rss") {
            std::string value = one_word(line);
            char* end = nullptr;
            // Stops at the first character that is not part of the number and leaves the rest as
            // the unit: 40M gives 40 and M, hence 40 * 1024 = 40960 KB. A value without digits
            // gives 0 and is refused.
            long amount = std::strtol(value.c_str(), &end, 10);
            std::string unit = end;
            if (amount <= 0 || (unit != "M" && unit != "K"))
                throw TableError{line.number, "max-rss is a number with the unit K or M"};
            c.max_rss_kb = unit == "M" ? amount * 1024 : amount;
        } else if (key == "check") {
            c.check = one_word(line);
            if (c.check != "instance64" && c.check != "instance-big")
                throw TableError{line.number, "check is instance64 or instance-big"};
        } else if (key == "then-solve") {
            c.then_solve = words(line);
        } else {
            throw TableError{line.number, "unknown key " + key};
        }
    }

    // Consistency of the case itself.
    auto fail = [&](const std::string& message) {
        throw TableError{raw.line, "case " + raw.name + ": " + message};
    };
    if (c.endings.empty()) fail("status is required");
    // With no name in the vector, the first argument would take the place of argv[0].
    if (c.no_argv0 && !c.args.empty()) fail("argv0 none leaves no room for arguments");
    // run_case looks at stdout through check_stdout only in this mode; elsewhere these
    // expectations would be dropped without a word, hence the error below.
    const bool stdout_captured = c.output == ChildStdout::PIPE;
    const bool merged = c.output == ChildStdout::MERGED;
    if (!stdout_captured &&
        (c.stdout_exact || c.stdout_match || c.same_as || !c.check.empty() || c.then_solve))
        fail("stdout is not captured with this stdout-to");
    if (merged && (c.stderr_exact || c.stderr_match)) fail("a merged case states its output, not stderr");
    // Without merging, stdout and stderr are compared one by one, and nothing would look at a
    // joint output.
    if (!merged && (c.output_exact || c.output_match)) fail("output belongs to stdout-to merged");
    if (c.stdout_exact && c.same_as) fail("stdout twice");
    // The whole input is held in memory here and compared with what is left over after the run, so
    // it is kept to 4096 bytes.
    if (c.stdin_untouched && stream_size(c.input) > 4096) fail("stdin-untouched needs a small stdin");
    if (!c.input_file.empty() && !c.input.empty()) fail("stdin and stdin-file both given");
    // Tested while building, so a missing input file is reported as a broken table and not as a
    // failure of the program.
    if (!c.input_file.empty() && access(c.input_file.c_str(), R_OK) != 0) fail("cannot read " + c.input_file);
    // That check compares stderr itself, against a text that depends on how many numbers were
    // generated.
    if (c.check == "instance-big" && (c.stderr_exact || c.stderr_match))
        fail("check instance-big checks stderr");
    // The solver is given the stdout of this case, so something has to state that this stdout is
    // an instance.
    if (c.then_solve && c.check.empty()) fail("then-solve needs a check of the instance");
    return c;
}

// ---------------------------------------------------------------------------
// Running the program.

std::string describe(const ChildResult& result) {
    switch (result.end) {
        case ChildEnd::EXITED: return "exit " + std::to_string(result.exit_status);
        case ChildEnd::SIGNALED:
            return "signal " + std::to_string(result.signal_number) + " (" +
                   signal_name(result.signal_number) + ")";
        case ChildEnd::TIME_LIMIT:
            return "a kill after " + std::to_string(static_cast<int>(TIME_LIMIT_SECONDS)) + " s";
        case ChildEnd::OUTPUT_LIMIT:
            return "a kill after more than " + std::to_string(OUTPUT_LIMIT_BYTES) + " bytes of output";
        case ChildEnd::NOT_STARTED: return std::string("no start: ") + std::strerror(result.start_error);
        // run_program sets limits on wall time, output and address space only, so these ends are
        // not expected from it.
        case ChildEnd::CPU_LIMIT:
        case ChildEnd::MEMORY_LIMIT:
        case ChildEnd::PROCESS_LIMIT:
        case ChildEnd::SCRATCH_LIMIT: return "a limit the process tests do not set";
    }
    // Reached only with a value outside the enumerators above. Without a default label, compilers
    // can warn when a new enumerator is not handled.
    return "?";
}

// What the case starts: its program and name, arguments, stdin and stdout.
ChildInvocation case_invocation(const Case& c, const Programs& programs) {
    ChildInvocation invocation;
    invocation.path = c.exec == "factref" ? programs.factref : programs.generate;
    // When this is skipped the argument vector is truly empty, since build_case has ruled out
    // arguments in that case.
    if (!c.no_argv0) invocation.argv.push_back(c.argv0.value_or(invocation.path));
    invocation.argv.insert(invocation.argv.end(), c.args.begin(), c.args.end());
    // The file comes first: a case with both a file and stdin-untouched uses the file, and
    // check_stdin then judges by the file offset and not by unread bytes.
    if (!c.input_file.empty()) {
        invocation.stdin_mode = ChildStdin::REGULAR_FILE;
        invocation.stdin_file = c.input_file;
    } else if (c.stdin_untouched) {
        invocation.stdin_mode = ChildStdin::PIPE_PREFILLED;  // a reader is kept: what is left is seen
        invocation.stdin_bytes = materialize(c.input);
    } else {
        // No bytes are attached here; run_program connects the case's input as the producer.
        invocation.stdin_mode = ChildStdin::PIPE_STREAMED;
    }
    invocation.stdout_mode = c.output;
    invocation.sigpipe_ignored = c.sigpipe_ignored;
    return invocation;
}

// factref ARGS, started under its path, with stdout and stderr captured.
ChildInvocation factref_invocation(const Programs& programs, const std::vector<std::string>& args) {
    // Used for the reference run of same-as and for the solver run of then-solve, both of which
    // need the program under its ordinary name.
    ChildInvocation invocation;
    invocation.path = programs.factref;
    invocation.argv.push_back(programs.factref);
    invocation.argv.insert(invocation.argv.end(), args.begin(), args.end());
    invocation.stdin_mode = ChildStdin::PIPE_STREAMED;
    return invocation;
}

// Runs invocation within the bounds; a streamed stdin comes from input. A program
// that does not start ends this one, except with an empty argument vector,
// which some systems refuse.
ChildResult run_program(ChildInvocation invocation, const Stream& input, const Programs& programs) {
    // A local that the invocation points to. It has to live until run_child returns, and a fresh
    // one for every run makes the input start from the beginning.
    Feed stdin_feed = start_feed(input);
    invocation.produce = feed;
    invocation.produce_context = &stdin_feed;
    invocation.time_limit_seconds = TIME_LIMIT_SECONDS;
    invocation.output_limit_bytes = OUTPUT_LIMIT_BYTES;
    // Zero stands for no limit here.
    invocation.address_space_limit_bytes = programs.rss_relative ? 0 : MEMORY_LIMIT_BYTES;
    ChildResult result = run_child(invocation);
    // With an empty vector the failure is handed back, and run_case reports the case as skipped.
    if (result.end == ChildEnd::NOT_STARTED && !invocation.argv.empty()) {
        std::fprintf(stderr, "procrun: could not start %s: %s\n", invocation.path.c_str(),
                     std::strerror(result.start_error));
        // Ends the whole program at once with the status of a broken setup, because without a
        // started child there is nothing to judge.
        std::exit(BROKEN);
    }
    return result;
}

// ---------------------------------------------------------------------------
// Reporting.

std::string escape(const std::string& text) {
    std::string out;
    char hex[8];
    for (char signed_c : text) {
        // Without the conversion, a byte such as 0xff could be negative where char is signed; it
        // would miss the upper range test and print as more than two digits.
        const auto c = static_cast<unsigned char>(signed_c);
        switch (c) {
            case '\n': out += "\\n\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    // Four characters and the terminator, which fit in the eight bytes of hex.
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// The size is that of the raw text, not of the escaped one. An empty text prints the heading
// alone, and "a\nb" prints the two lines |a\n and |b.
void show(const char* label, const std::string& text) {
    std::printf("  %s (%zu bytes):\n", label, text.size());
    std::string escaped = escape(text);
    std::istringstream lines(escaped);
    std::string line;
    while (std::getline(lines, line)) std::printf("    |%s\n", line.c_str());
}

// The failures of one case, reported as they are found.
struct Verdict {
    std::string name;
    int failures = 0;
};

void fail(Verdict& verdict, const std::string& what) {
    ++verdict.failures;
    std::printf("FAIL %s: %s\n", verdict.name.c_str(), what.c_str());
}

// Silent when the texts are equal, one failure otherwise. Short texts are shown in full, longer
// ones only around the first difference.
void compare(Verdict& verdict, const char* what, const std::string& expected, const std::string& actual) {
    if (expected == actual) return;
    fail(verdict, std::string(what) + " differs");
    constexpr std::size_t SHOW_WHOLE = 4000;
    if (expected.size() <= SHOW_WHOLE && actual.size() <= SHOW_WHOLE) {
        show("expected", expected);
        show("actual", actual);
        return;
    }
    // If one text is the beginning of the other, this stops at the length of the shorter one, so
    // the position is valid in both.
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    std::printf("  first difference at byte %zu (expected %zu bytes, got %zu)\n", at, expected.size(),
                actual.size());
    // Shows up to 200 bytes of context before the difference: a difference at byte 5000 is shown
    // from 4800 on, in pieces of at most 600 bytes.
    std::size_t from = at > 200 ? at - 200 : 0;
    show("expected from there", expected.substr(from, 600));
    show("actual from there", actual.substr(std::min(from, actual.size()), 600));
}

void match(Verdict& verdict, const char* what, const std::string& pattern, const std::string& actual) {
    // The whole text has to match, not just a part of it. In the default grammar a dot does not
    // match a line feed, so a pattern has to spell out line ends.
    if (std::regex_match(actual, std::regex(pattern))) return;
    fail(verdict, std::string(what) + " does not match the pattern");
    show("pattern", pattern);
    show("actual", actual.substr(0, 4000));
}

// ---------------------------------------------------------------------------
// Checks of generated instances and of the solver's answers.

bool split_lines(const std::string& text, std::vector<std::string>& lines) {
    lines.clear();
    if (text.empty() || text.back() != '\n') return false;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    return true;
}

// Refuses an empty text, signs, blanks, a leading zero and with it 0 itself, which is the end mark
// of an instance.
bool is_plain_number(const std::string& text) {
    return !text.empty() && text[0] >= '1' && text[0] <= '9' &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// An instance: numbers, one a line, then the line 0. Fills numbers.
bool read_instance(Verdict& verdict, const std::string& out, std::size_t most,
                   std::vector<std::string>& numbers) {
    std::vector<std::string> lines;
    // back() is safe, because split_lines returns true only with at least one line.
    if (!split_lines(out, lines) || lines.back() != "0") {
        fail(verdict, "the instance does not end with the line 0");
        show("stdout", out.substr(0, 4000));
        return false;
    }
    // Leaves out the closing 0: "12\n35\n0\n" fills numbers with 12 and 35. From here on numbers
    // is filled even if a test below fails.
    numbers.assign(lines.begin(), lines.end() - 1);
    if (numbers.empty() || numbers.size() > most) {
        fail(verdict, "the instance holds " + std::to_string(numbers.size()) + " numbers, not 1 to " +
                          std::to_string(most));
        return false;
    }
    // A second 0 before the end is caught here, as it is not a plain number.
    for (const std::string& number : numbers) {
        if (!is_plain_number(number)) {
            fail(verdict,
                 "instance line '" + escape(number) + "' is not a positive number without leading zeros");
            return false;
        }
    }
    return true;
}

// What the 64-bit generator can write: a product of 2 to 6 primes, the first
// drawn from 2 to 397 and the others from 2 to 220,063, that grew by one
// factor at a time only while it was at most 731,233.
void check_instance64(Verdict& verdict, const std::string& out) {
    std::vector<std::string> numbers;
    if (!read_instance(verdict, out, 15, numbers)) return;
    for (const std::string& number : numbers) {
        // The largest possible value is 731,233 * 220,063 = 160,917,327,679, which has 12 digits.
        // The test also keeps std::stoull below within its range.
        if (number.size() > 12) {
            fail(verdict, number + " is too large for a generated number");
            continue;
        }
        const SmallFactors factors = small_prime_factors(number);
        const std::vector<int>& primes = factors.primes;
        const bool complete = factors.rest == "1";
        // The smallest prime cannot exceed the bound of the first draw. Dividing by the largest
        // prime gives at most what stood before the last factor was multiplied in, so that
        // quotient has to be within 731,233. For 397 * 220,063 = 87,365,011 it is 397. The size
        // test comes before front() and back(), which need a list that is not empty.
        if (!complete || primes.size() < 2 || primes.size() > 6 || primes.front() > 397 ||
            primes.back() > 220063 ||
            std::stoull(number) / static_cast<std::uint64_t>(primes.back()) > 731233) {
            std::string list;
            for (int p : primes) list += ' ' + std::to_string(p);
            fail(verdict, number + " cannot come from the generator (factors below 1000000:" + list +
                              (complete ? "" : ", and a rest") + ")");
        }
    }
}

// The large generator: 1 to 5 numbers of 12 to 98 digits that factor
// completely, and on stderr the mode message, then "Generate K possibly
// large number(s)", dots and a counter per number, and a line feed.
void check_instance_big(Verdict& verdict, const std::string& out, const std::string& err) {
    std::vector<std::string> numbers;
    if (read_instance(verdict, out, 5, numbers)) {
        for (const std::string& number : numbers) {
            if (number.size() < 12 || number.size() > 98) {
                fail(verdict, number + " has " + std::to_string(number.size()) + " digits, not 12 to 98");
                continue;
            }
            if (small_prime_factors(number).rest != "1")
                fail(verdict, number + " does not factor completely with the primes below 1000000");
        }
    }
    // After a failed read_instance this is the count it left behind, possibly 0, and stderr is
    // still held against it.
    const std::size_t k = numbers.size();
    std::string expected_head = "Generate a random instance for HW02\nGenerate " + std::to_string(k) +
                                (k == 1 ? " possibly large number" : " possibly large numbers");
    // The position in stderr moves on only while everything before it matched. It therefore stays
    // within the text, as compare requires: a start beyond the end would throw.
    bool ok = err.compare(0, expected_head.size(), expected_head) == 0;
    std::size_t at = expected_head.size();
    for (std::size_t i = 1; ok && i <= k; ++i) {
        std::size_t dots = at;
        while (dots < err.size() && err[dots] == '.') ++dots;
        std::string counter = std::to_string(i);
        // At least one dot has to come before each counter. For two numbers, "..1...2" is accepted
        // and "1..2" is not.
        ok = dots > at && err.compare(dots, counter.size(), counter) == 0;
        at = dots + counter.size();
    }
    // Exactly one byte may remain, and it has to be the line feed. The length is tested first, so
    // err[at] exists.
    ok = ok && at + 1 == err.size() && err[at] == '\n';
    if (!ok) {
        fail(verdict,
             "stderr is not the mode message and the progress of " + std::to_string(k) + " number(s)");
        show("stderr", err.substr(0, 4000));
    }
}

// The solver's answer to an instance: a header and a complete factor line
// for every number, nothing on stderr, exit 0.
void check_solved(Verdict& verdict, const std::vector<std::string>& numbers, const ChildResult& solved) {
    // A wrong ending is recorded, but the output is still compared, as it may show the cause.
    if (!(solved.end == ChildEnd::EXITED && solved.exit_status == 0))
        fail(verdict, "the solver on the instance ended with " + describe(solved) + ", not exit 0");
    compare(verdict, "stderr of the solver on the instance", "", solved.err);
    std::vector<std::string> lines;
    // The exact count makes the indexes 2 * i and 2 * i + 1 below valid for every number.
    if (!split_lines(solved.out, lines) || lines.size() != 2 * numbers.size()) {
        fail(verdict, "the solver did not write two lines for each of the " + std::to_string(numbers.size()) +
                          " numbers");
        show("solver stdout", solved.out.substr(0, 4000));
        return;
    }
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        compare(verdict, "header line", "Prvociselny rozklad cisla " + numbers[i] + " je:", lines[2 * i]);
        const std::string& line = lines[2 * i + 1];
        if (!is_complete_factorization(numbers[i], line)) {
            // Only adds a reason to the message; when it comes back empty, the failure is reported
            // without one.
            const std::string fault = factor_line_fault(numbers[i], line);
            fail(verdict, "'" + line + "' is not a complete factorization of " + numbers[i] +
                              (fault.empty() ? "" : ": " + fault));
        }
    }
}

// ---------------------------------------------------------------------------
// One case: run it and compare.

// Why the case cannot run here; empty when it can.
std::string reason_to_skip(const Case& c, const Programs& programs) {
    if (c.output == ChildStdout::DEV_FULL && access("/dev/full", W_OK) != 0)
        return "this system has no /dev/full";
    // A program name taken from the build path must not select the
    // generator by accident.
    const bool path_as_name = !c.no_argv0 && !c.argv0 && c.exec == "factref";
    // True if any run of this case starts factref under its own path: the case itself without a
    // given name, the reference run, or the solver run.
    const bool path_used = path_as_name || c.same_as || c.then_solve;
    if (path_used && programs.factref.find("gener") != std::string::npos)
        return "the path of the program contains \"gener\"";
    return "";
}

// Returns at the first ending that fits. The list of wanted endings is built along the way, so
// status 0 1 is reported as "exit 0 or exit 1".
void check_ending(Verdict& verdict, const Case& c, const ChildResult& result) {
    std::string wanted;
    for (const Ending& ending : c.endings) {
        if (ending.signaled && result.end == ChildEnd::SIGNALED && result.signal_number == ending.value)
            return;
        if (!ending.signaled && result.end == ChildEnd::EXITED && result.exit_status == ending.value) return;
        if (!wanted.empty()) wanted += " or ";
        wanted +=
            ending.signaled ? "signal " + signal_name(ending.value) : "exit " + std::to_string(ending.value);
    }
    fail(verdict, "ended with " + describe(result) + ", expected " + wanted);
}

// An exact text, a pattern, or else nothing at all.
void check_stream(Verdict& verdict, const char* what, const std::optional<Stream>& exact,
                  const std::optional<std::string>& pattern, bool may_hold_anything,
                  const std::string& actual) {
    // An exact text and a pattern may both be given, and then both have to hold.
    if (exact) compare(verdict, what, materialize(*exact), actual);
    if (pattern) match(verdict, what, *pattern, actual);
    // Output that a case does not mention has to be empty, unless another check takes care of it.
    if (!exact && !pattern && !may_hold_anything) compare(verdict, what, "", actual);
}

void check_stdout(Verdict& verdict, const Case& c, const ChildResult& result, const Programs& programs) {
    // same-as and the instance checks judge stdout themselves, so for them its absence from the
    // case is not a demand for silence.
    check_stream(verdict, "stdout", c.stdout_exact, c.stdout_match, c.same_as || !c.check.empty(),
                 result.out);
    if (c.same_as) {
        // The reference run gets an empty stdin and differs from the case's own run only by what
        // the case states.
        const ChildResult expected = run_program(factref_invocation(programs, *c.same_as), {}, programs);
        if (!(expected.end == ChildEnd::EXITED && expected.exit_status == 0))
            fail(verdict, "the reference run ended with " + describe(expected));
        compare(verdict, "stdout against the reference run", expected.out, result.out);
    }
    if (c.check == "instance64") check_instance64(verdict, result.out);
    if (c.check == "instance-big") check_instance_big(verdict, result.out, result.err);
    if (c.then_solve) {
        std::vector<std::string> lines;
        // The result is not needed: then-solve requires a check, and that check has already
        // reported an instance of the wrong form.
        split_lines(result.out, lines);
        // Drops the closing 0. The test for an empty list matters, since end() - 1 is not valid
        // there.
        const std::vector<std::string> numbers(lines.begin(), lines.empty() ? lines.end() : lines.end() - 1);
        // The solver reads the very bytes the generator wrote, not a text put together again from
        // the numbers.
        const Stream instance{{result.out, 1}};
        check_solved(verdict, numbers,
                     run_program(factref_invocation(programs, *c.then_solve), instance, programs));
    }
}

void check_stdin(Verdict& verdict, const Case& c, const ChildResult& result) {
    // Most programs may read as much as they like; only a case that says so is checked.
    if (!c.stdin_untouched) return;
    if (c.input_file.empty())
        compare(verdict, "bytes left unread on stdin", materialize(c.input), result.unread);
    else if (result.stdin_offset != 0)
        fail(verdict, "the program read its stdin file up to offset " + std::to_string(result.stdin_offset));
}

// Skips, runs and judges one case. All checks add to the same Verdict, and the number of failures
// decides the status returned.
int run_case(const Case& c, const Programs& programs) {
    if (const std::string why = reason_to_skip(c, programs); !why.empty()) {
        std::printf("SKIP %s: %s\n", c.name.c_str(), why.c_str());
        return SKIP;
    }
    const ChildInvocation invocation = case_invocation(c, programs);
    // The baseline of a relative bound is taken first, while this program
    // still holds nothing large that the forked child would count.
    long rss_limit = c.max_rss_kb.value_or(0);
    if (c.max_rss_kb && programs.rss_relative) {
        ChildInvocation baseline = invocation;
        // Keeps the program, its name and its arguments, and replaces only the two streams, so
        // what is measured is the cost of the same command on trivial input.
        baseline.stdin_mode = ChildStdin::PIPE_STREAMED;
        baseline.stdout_mode = ChildStdout::PIPE;
        const long base = run_program(baseline, {{"0\n", 1}}, programs).max_rss_kb;
        std::printf("%s: peak RSS on the input 0: %ld KB\n", c.name.c_str(), base);
        // With a bound of 40M and a baseline of 30,000 KB, the limit becomes 40,960 + 30,000 =
        // 70,960 KB.
        rss_limit += base;
    }
    const ChildResult result = run_program(invocation, c.input, programs);
    // Only a case with argv0 none gets here, as run_program ends this program in any other case.
    if (result.end == ChildEnd::NOT_STARTED) {
        std::printf("SKIP %s: this system does not start a program with an empty argument vector (%s)\n",
                    c.name.c_str(), std::strerror(result.start_error));
        return SKIP;
    }
    std::printf("%s: %s in %.2f s, stdout %zu bytes, stderr %zu bytes, peak RSS %ld KB%s\n", c.name.c_str(),
                describe(result).c_str(), result.wall_seconds, result.out.size(), result.err.size(),
                result.max_rss_kb, result.input_cut ? ", stopped reading stdin before its end" : "");

    Verdict verdict{c.name};
    check_ending(verdict, c, result);
    // In a merged run result.out holds both streams, so there is no separate stderr to compare.
    if (c.output == ChildStdout::MERGED) {
        check_stream(verdict, "merged stdout and stderr", c.output_exact, c.output_match, false, result.out);
    } else {
        check_stream(verdict, "stderr", c.stderr_exact, c.stderr_match, c.check == "instance-big",
                     result.err);
    }
    if (c.output == ChildStdout::PIPE) check_stdout(verdict, c, result, programs);
    check_stdin(verdict, c, result);
    // The bound is exclusive: a peak exactly equal to it fails.
    if (c.max_rss_kb && result.max_rss_kb >= rss_limit)
        fail(verdict, "peak RSS " + std::to_string(result.max_rss_kb) + " KB, bound " +
                          std::to_string(rss_limit) + " KB");

    if (verdict.failures == 0) std::printf("PASS %s\n", c.name.c_str());
    return verdict.failures == 0 ? PASS : FAIL;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Programs programs;
    // Recognized only as the first argument; the four positions below are counted after it has
    // been removed.
    if (!args.empty() && args[0] == "--rss-relative") {
        programs.rss_relative = true;
        args.erase(args.begin());
    }
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: %s [--rss-relative] TABLE CASE FACTREF GENERATE\n",
                     argc > 0 ? argv[0] : "procrun");
        return BROKEN;
    }
    programs.factref = args[2];
    programs.generate = args[3];
    try {
        const Table table = read_table(args[0]);
        const std::size_t slash = args[0].rfind('/');
        // Input files are looked up next to the table, whatever the working directory:
        // tests/cases.txt gives tests, and a bare cases.txt gives a dot.
        const std::string table_dir = slash == std::string::npos ? "." : args[0].substr(0, slash);
        // Every case is built, so that a broken case anywhere in the table
        // fails every test rather than going unnoticed.
        std::optional<Case> chosen;
        for (const RawCase& raw : table.cases) {
            Case c = build_case(raw, table, programs, table_dir);
            if (raw.name == args[1]) chosen = c;
        }
        // A name missing from the table is an error of the setup, so it does not count as a failed
        // case.
        if (!chosen) {
            std::fprintf(stderr, "procrun: no case %s in %s\n", args[1].c_str(), args[0].c_str());
            return BROKEN;
        }
        // Runs inside the try block, because patterns are compiled only when an output is matched,
        // and a malformed one throws from there.
        return run_case(*chosen, programs);
    } catch (const TableError& error) {
        std::fprintf(stderr, "%s:%d: %s\n", args[0].c_str(), error.line, error.message.c_str());
        return BROKEN;
    } catch (const std::regex_error& error) {
        std::fprintf(stderr, "procrun: bad pattern: %s\n", error.what());
        return BROKEN;
    }
}
