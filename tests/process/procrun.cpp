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
// Only POSIX interfaces are used: fork, execve, pipe, dup2, poll, wait4.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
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

extern char** environ;

namespace {

constexpr int PASS = 0;
constexpr int FAIL = 1;
constexpr int BROKEN = 2;
constexpr int SKIP = 77;

// ---------------------------------------------------------------------------
// Byte streams of the table: a list of texts, each repeated a number of
// times, so that a gigabyte of input is described without being held.

struct Segment {
    std::string text;
    std::uint64_t repeat;
};
using Stream = std::vector<Segment>;

std::uint64_t stream_size(const Stream& stream) {
    std::uint64_t size = 0;
    for (const Segment& segment : stream) size += segment.text.size() * segment.repeat;
    return size;
}

std::string materialize(const Stream& stream) {
    std::string text;
    text.reserve(static_cast<std::size_t>(stream_size(stream)));
    for (const Segment& segment : stream)
        for (std::uint64_t i = 0; i < segment.repeat; ++i) text += segment.text;
    return text;
}

// Hands out the bytes of a Stream in blocks. Short texts with many repeats
// are first widened to units of a few kilobytes, so that a block is filled
// by a few copies rather than one copy per repeat.
class Feeder {
public:
    explicit Feeder(const Stream& stream) {
        constexpr std::size_t UNIT = 4096;
        for (const Segment& segment : stream) {
            if (segment.text.empty() || segment.repeat == 0) continue;
            if (segment.text.size() < UNIT && segment.repeat > 1) {
                const std::uint64_t per_unit =
                    std::min<std::uint64_t>(segment.repeat, UNIT / segment.text.size() + 1);
                std::string unit;
                for (std::uint64_t i = 0; i < per_unit; ++i) unit += segment.text;
                segments_.push_back({unit, segment.repeat / per_unit});
                if (segment.repeat % per_unit != 0)
                    segments_.push_back({segment.text, segment.repeat % per_unit});
            } else {
                segments_.push_back(segment);
            }
        }
    }

    bool done() const { return index_ == segments_.size(); }

    std::size_t fill(char* buffer, std::size_t capacity) {
        std::size_t used = 0;
        while (used < capacity && !done()) {
            const Segment& segment = segments_[index_];
            const std::size_t take = std::min(capacity - used, segment.text.size() - offset_);
            std::memcpy(buffer + used, segment.text.data() + offset_, take);
            used += take;
            offset_ += take;
            if (offset_ == segment.text.size()) {
                offset_ = 0;
                if (++repeat_ == segment.repeat) {
                    repeat_ = 0;
                    ++index_;
                }
            }
        }
        return used;
    }

private:
    std::vector<Segment> segments_;
    std::size_t index_ = 0;
    std::uint64_t repeat_ = 0;
    std::size_t offset_ = 0;
};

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
    enum Kind { WORD, TEXT, REF } kind;
    std::string text;         // the word, the unescaped text, or the name referred to
    std::uint64_t count = 1;  // COUNT* prefix
};

struct Line {
    int number;
    std::string key;
    std::vector<Token> tokens;
};

struct RawCase {
    std::string name;
    int line = 0;
    std::vector<Line> lines;
};

struct Table {
    std::map<std::string, std::string> lets;
    std::vector<RawCase> cases;
};

struct TableError {
    int line;
    std::string message;
};

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted text starting at text[pos] == '"'; leaves pos after it.
std::string read_quoted(const std::string& text, std::size_t& pos, int line) {
    std::string out;
    ++pos;
    while (true) {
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

std::vector<Token> tokenize(const std::string& text, std::size_t pos, int line) {
    std::vector<Token> tokens;
    while (true) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        if (pos >= text.size() || text[pos] == '#') return tokens;
        Token token{Token::WORD, "", 1};
        std::size_t star = pos;
        while (star < text.size() && text[star] >= '0' && text[star] <= '9') ++star;
        if (star > pos && star < text.size() && text[star] == '*') {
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
            if (end == pos) throw TableError{line, "$ without a name"};
            token.text = text.substr(pos, end - pos);
            pos = end;
        } else {
            std::size_t end = pos;
            while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
            token.text = text.substr(pos, end - pos);
            pos = end;
        }
        if (pos < text.size() && text[pos] != ' ' && text[pos] != '\t')
            throw TableError{line, "tokens must be separated by blanks"};
        tokens.push_back(token);
    }
}

std::string flatten_let(const std::vector<Token>& tokens, const Table& table, int line) {
    std::string out;
    for (const Token& token : tokens) {
        std::string piece;
        if (token.kind == Token::TEXT) {
            piece = token.text;
        } else if (token.kind == Token::REF) {
            auto found = table.lets.find(token.text);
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
    auto finish_let = [&] {
        if (!let_name.empty()) table.lets[let_name] = flatten_let(let_tokens, table, let_line);
        let_name.clear();
        let_tokens.clear();
    };
    while (std::getline(file, text)) {
        ++number;
        if (!text.empty() && text.back() == '\r')
            throw TableError{number, "the table must use line feeds only"};
        std::size_t first = text.find_first_not_of(" \t");
        if (first == std::string::npos || text[first] == '#') continue;
        if (first > 0) {
            char c = text[first];
            if (c == '"' || c == '$' || (c >= '0' && c <= '9')) {
                if (continued == nullptr)
                    throw TableError{number, "continuation line without a value before it"};
                std::vector<Token> more = tokenize(text, first, number);
                continued->insert(continued->end(), more.begin(), more.end());
                continue;
            }
            finish_let();
            if (table.cases.empty()) throw TableError{number, "indented line outside a case"};
            std::size_t end = text.find_first_of(" \t", first);
            if (end == std::string::npos) end = text.size();
            Line line{number, text.substr(first, end - first), tokenize(text, end, number)};
            RawCase& current = table.cases.back();
            current.lines.push_back(line);
            continued = &current.lines.back().tokens;
            continue;
        }
        finish_let();
        std::vector<Token> words = tokenize(text, 0, number);
        if (words.size() >= 2 && words[0].kind == Token::WORD && words[0].text == "let" &&
            words[1].kind == Token::WORD) {
            let_name = words[1].text;
            let_line = number;
            if (table.lets.count(let_name) != 0 || let_name == "ARGV0")
                throw TableError{number, "let " + let_name + " defined twice"};
            let_tokens.assign(words.begin() + 2, words.end());
            continued = &let_tokens;
        } else if (words.size() >= 2 && words[0].kind == Token::WORD && words[0].text == "case") {
            for (const RawCase& other : table.cases)
                if (other.name == words[1].text)
                    throw TableError{number, "case " + other.name + " defined twice"};
            for (char c : words[1].text)
                if (!is_name_char(c)) throw TableError{number, "bad case name " + words[1].text};
            table.cases.push_back({words[1].text, number, {}});
            continued = nullptr;
        } else {
            throw TableError{number, "expected 'let NAME ...' or 'case NAME [LABEL...]'"};
        }
    }
    finish_let();
    return table;
}

// ---------------------------------------------------------------------------
// A case, as read from its lines.

enum class Output { PIPE, MERGED, DEV_FULL, CLOSED, BROKEN_PIPE };

struct Ending {
    bool signaled;
    int value;  // exit status or signal number
};

struct Case {
    std::string name;
    std::string exec = "factref";
    bool no_argv0 = false;
    std::optional<std::string> argv0;
    std::vector<std::string> args;
    Stream input;
    std::string input_file;
    bool stdin_untouched = false;
    Output output = Output::PIPE;
    bool sigpipe_ignored = false;
    std::optional<Stream> stdout_exact, stderr_exact, output_exact;
    std::optional<std::string> stdout_match, stderr_match, output_match;
    std::optional<std::vector<std::string>> same_as;
    std::vector<Ending> endings;
    std::optional<long> max_rss_kb;
    std::string check;
    std::optional<std::vector<std::string>> then_solve;
};

struct Paths {
    std::string factref;
    std::string generate;
};

const char* signal_name(int number) {
    switch (number) {
        case SIGPIPE: return "SIGPIPE";
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGBUS: return "SIGBUS";
        case SIGKILL: return "SIGKILL";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        default: return "?";
    }
}

Case build_case(const RawCase& raw, const Table& table, const Paths& paths, const std::string& table_dir) {
    Case c;
    c.name = raw.name;
    std::map<std::string, const Line*> seen;
    for (const Line& line : raw.lines) {
        if (!seen.emplace(line.key, &line).second)
            throw TableError{line.number, "key " + line.key + " given twice"};
    }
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
    const std::string& exec_path = c.exec == "factref" ? paths.factref : paths.generate;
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
    const std::string argv0 = c.no_argv0 ? std::string() : c.argv0.value_or(exec_path);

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
    auto regex_text = [&](const Line& line) { return materialize(stream(line)); };

    for (const Line& line : raw.lines) {
        const std::string& key = line.key;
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
            std::string to = one_word(line);
            if (to == "pipe")
                c.output = Output::PIPE;
            else if (to == "merged")
                c.output = Output::MERGED;
            else if (to == "devfull")
                c.output = Output::DEV_FULL;
            else if (to == "closed")
                c.output = Output::CLOSED;
            else if (to == "broken-pipe")
                c.output = Output::BROKEN_PIPE;
            else
                throw TableError{line.number, "stdout-to is pipe, merged, devfull, closed or broken-pipe"};
        } else if (key == "sigpipe") {
            std::string how = one_word(line);
            if (how != "default" && how != "ignored")
                throw TableError{line.number, "sigpipe is default or ignored"};
            c.sigpipe_ignored = how == "ignored";
        } else if (key == "stdout") {
            if (!line.tokens.empty() && line.tokens[0].kind == Token::WORD &&
                line.tokens[0].text == "same-as") {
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
                    c.endings.push_back({true, SIGPIPE});
                } else if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos &&
                           word.size() <= 3) {
                    c.endings.push_back({false, std::atoi(word.c_str())});
                } else {
                    throw TableError{line.number, "status is a list of exit statuses or SIGPIPE"};
                }
            }
        } else if (key == "max-rss") {
            std::string value = one_word(line);
            char* end = nullptr;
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
    if (c.no_argv0 && !c.args.empty()) fail("argv0 none leaves no room for arguments");
    const bool stdout_captured = c.output == Output::PIPE;
    const bool merged = c.output == Output::MERGED;
    if (!stdout_captured &&
        (c.stdout_exact || c.stdout_match || c.same_as || !c.check.empty() || c.then_solve))
        fail("stdout is not captured with this stdout-to");
    if (merged && (c.stderr_exact || c.stderr_match)) fail("a merged case states its output, not stderr");
    if (!merged && (c.output_exact || c.output_match)) fail("output belongs to stdout-to merged");
    if (c.stdout_exact && c.same_as) fail("stdout twice");
    if (c.stdin_untouched && stream_size(c.input) > 4096) fail("stdin-untouched needs a small stdin");
    if (!c.input_file.empty() && !c.input.empty()) fail("stdin and stdin-file both given");
    if (!c.input_file.empty() && access(c.input_file.c_str(), R_OK) != 0) fail("cannot read " + c.input_file);
    if (c.check == "instance-big" && (c.stderr_exact || c.stderr_match))
        fail("check instance-big checks stderr");
    if (c.then_solve && c.check.empty()) fail("then-solve needs a check of the instance");
    return c;
}

// ---------------------------------------------------------------------------
// Running a child process.

struct Launch {
    std::string path;
    bool no_argv0 = false;
    std::string argv0;
    std::vector<std::string> args;
    const Stream* input = nullptr;
    bool prefill = false;    // write stdin into the pipe up front and keep a reader of it
    std::string input_file;  // stdin is this regular file instead of a pipe
    Output output = Output::PIPE;
    bool sigpipe_ignored = false;
};

struct Outcome {
    std::string out;  // the merged text with Output::MERGED
    std::string err;
    int wait_status = 0;
    long max_rss_kb = 0;
    std::string unread;           // what was left in the stdin pipe (prefill only)
    long long input_offset = -1;  // the offset of the stdin file afterwards (prefill only)
    bool input_cut = false;       // the child stopped reading before the end of stdin
    int exec_error = 0;           // errno of a failed execve, 0 when the program ran
};

void set_flag(int fd, int get, int set, int flag) {
    int flags = fcntl(fd, get);
    if (flags < 0 || fcntl(fd, set, flags | flag) < 0) {
        std::perror("fcntl");
        std::exit(BROKEN);
    }
}

void make_pipe(int fds[2]) {
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(BROKEN);
    }
    set_flag(fds[0], F_GETFD, F_SETFD, FD_CLOEXEC);
    set_flag(fds[1], F_GETFD, F_SETFD, FD_CLOEXEC);
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

std::string describe(int wait_status) {
    char text[64];
    if (WIFEXITED(wait_status)) {
        std::snprintf(text, sizeof text, "exit %d", WEXITSTATUS(wait_status));
    } else if (WIFSIGNALED(wait_status)) {
        std::snprintf(text, sizeof text, "signal %d (%s)", WTERMSIG(wait_status),
                      signal_name(WTERMSIG(wait_status)));
    } else {
        std::snprintf(text, sizeof text, "wait status %d", wait_status);
    }
    return text;
}

Outcome run(const Launch& launch) {
    // Everything the child needs is prepared before fork: between fork and
    // execve only async-signal-safe calls are made.
    std::vector<char*> argv;
    std::string argv0 = launch.argv0;
    std::vector<std::string> args = launch.args;
    if (!launch.no_argv0) argv.push_back(argv0.data());
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    static const Stream empty_input;
    const Stream& input = launch.input != nullptr ? *launch.input : empty_input;

    int in_pipe[2] = {-1, -1};
    if (launch.input_file.empty()) {
        make_pipe(in_pipe);
    } else {
        in_pipe[0] = open(launch.input_file.c_str(), O_RDONLY);
        if (in_pipe[0] < 0) {
            std::fprintf(stderr, "procrun: cannot open %s: %s\n", launch.input_file.c_str(),
                         std::strerror(errno));
            std::exit(BROKEN);
        }
        set_flag(in_pipe[0], F_GETFD, F_SETFD, FD_CLOEXEC);
    }
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int dead_pipe[2] = {-1, -1};
    switch (launch.output) {
        case Output::PIPE:
            make_pipe(out_pipe);
            make_pipe(err_pipe);
            break;
        case Output::MERGED: make_pipe(out_pipe); break;
        case Output::DEV_FULL:
        case Output::CLOSED: make_pipe(err_pipe); break;
        case Output::BROKEN_PIPE:
            // The reader is gone before the child exists, so no write of the
            // child can ever land in the pipe.
            make_pipe(dead_pipe);
            close_fd(dead_pipe[0]);
            make_pipe(err_pipe);
            break;
    }
    const int out_write = launch.output == Output::BROKEN_PIPE ? dead_pipe[1] : out_pipe[1];
    const int err_write = launch.output == Output::MERGED ? out_pipe[1] : err_pipe[1];

    if (launch.prefill && launch.input_file.empty()) {
        std::string bytes = materialize(input);
        if (write(in_pipe[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            std::perror("write stdin");
            std::exit(BROKEN);
        }
        close_fd(in_pipe[1]);
    }

    // The child reports a failed execve through this pipe; a successful
    // one closes it unwritten.
    int exec_pipe[2];
    make_pipe(exec_pipe);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(BROKEN);
    }
    if (pid == 0) {
        if (dup2(in_pipe[0], STDIN_FILENO) < 0) _exit(126);
        if (launch.output == Output::DEV_FULL) {
            int full = open("/dev/full", O_WRONLY);
            if (full < 0 || dup2(full, STDOUT_FILENO) < 0) _exit(126);
            if (full != STDOUT_FILENO) close(full);
        } else if (launch.output == Output::CLOSED) {
            close(STDOUT_FILENO);
        } else if (dup2(out_write, STDOUT_FILENO) < 0) {
            _exit(126);
        }
        if (dup2(err_write, STDERR_FILENO) < 0) _exit(126);
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = launch.sigpipe_ignored ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        sigaction(SIGPIPE, &action, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // An empty vector (argc == 0) is passed as it is; a Linux kernel
        // since 5.18 turns it into one empty string, which the program must
        // take as a name without "gener" as well.
        execve(launch.path.c_str(), argv.data(), environ);
        const int error = errno;
        ssize_t ignored = write(exec_pipe[1], &error, sizeof error);
        (void)ignored;
        _exit(127);
    }

    close_fd(exec_pipe[1]);
    int exec_error = 0;
    ssize_t exec_report;
    while ((exec_report = read(exec_pipe[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {}
    close_fd(exec_pipe[0]);
    if (exec_report <= 0) exec_error = 0;

    int in_write = in_pipe[1];
    int in_read = in_pipe[0];
    if (!launch.prefill) close_fd(in_read);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    close_fd(dead_pipe[1]);
    int out_read = out_pipe[0];
    int err_read = err_pipe[0];

    Outcome outcome;
    outcome.exec_error = exec_error;
    Feeder feeder(input);
    std::vector<char> pending(1 << 16);
    std::size_t pending_begin = 0;
    std::size_t pending_end = 0;
    if (in_write >= 0) {
        set_flag(in_write, F_GETFL, F_SETFL, O_NONBLOCK);
        if (feeder.done()) close_fd(in_write);
    }
    std::vector<char> chunk(1 << 16);
    while (in_write >= 0 || out_read >= 0 || err_read >= 0) {
        pollfd fds[3];
        nfds_t count = 0;
        int* owners[3];
        if (in_write >= 0) {
            fds[count] = {in_write, POLLOUT, 0};
            owners[count++] = &in_write;
        }
        if (out_read >= 0) {
            fds[count] = {out_read, POLLIN, 0};
            owners[count++] = &out_read;
        }
        if (err_read >= 0) {
            fds[count] = {err_read, POLLIN, 0};
            owners[count++] = &err_read;
        }
        if (poll(fds, count, -1) < 0) {
            if (errno == EINTR) continue;
            std::perror("poll");
            std::exit(BROKEN);
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            int& fd = *owners[i];
            if (&fd == &in_write) {
                if (pending_begin == pending_end) {
                    pending_begin = 0;
                    pending_end = feeder.fill(pending.data(), pending.size());
                }
                ssize_t put = write(fd, pending.data() + pending_begin, pending_end - pending_begin);
                if (put > 0) {
                    pending_begin += static_cast<std::size_t>(put);
                    if (pending_begin == pending_end && feeder.done()) close_fd(fd);
                } else if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    outcome.input_cut = true;  // EPIPE: the child closed its stdin
                    close_fd(fd);
                }
            } else {
                ssize_t got = read(fd, chunk.data(), chunk.size());
                if (got > 0) {
                    (&fd == &out_read ? outcome.out : outcome.err)
                        .append(chunk.data(), static_cast<std::size_t>(got));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    close_fd(fd);
                }
            }
        }
    }

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("wait4");
            std::exit(BROKEN);
        }
    }
    outcome.wait_status = status;
#ifdef __APPLE__
    outcome.max_rss_kb = static_cast<long>(usage.ru_maxrss / 1024);  // bytes on macOS
#else
    outcome.max_rss_kb = static_cast<long>(usage.ru_maxrss);  // kilobytes
#endif
    if (in_read >= 0 && !launch.input_file.empty()) {
        outcome.input_offset = static_cast<long long>(lseek(in_read, 0, SEEK_CUR));
        close_fd(in_read);
    }
    if (in_read >= 0) {
        set_flag(in_read, F_GETFL, F_SETFL, O_NONBLOCK);
        ssize_t got;
        while ((got = read(in_read, chunk.data(), chunk.size())) > 0)
            outcome.unread.append(chunk.data(), static_cast<std::size_t>(got));
        close_fd(in_read);
    }
    if (exec_error != 0 && !launch.no_argv0) {
        std::fprintf(stderr, "procrun: could not start %s: %s\n", launch.path.c_str(),
                     std::strerror(exec_error));
        std::exit(BROKEN);
    }
    return outcome;
}

// ---------------------------------------------------------------------------
// Reporting.

std::string escape(const std::string& text) {
    std::string out;
    char hex[8];
    for (char signed_c : text) {
        const auto c = static_cast<unsigned char>(signed_c);
        switch (c) {
            case '\n': out += "\\n\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c >= 0x7f) {
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

void show(const char* label, const std::string& text) {
    std::printf("  %s (%zu bytes):\n", label, text.size());
    std::string escaped = escape(text);
    std::istringstream lines(escaped);
    std::string line;
    while (std::getline(lines, line)) std::printf("    |%s\n", line.c_str());
}

class Verdict {
public:
    explicit Verdict(std::string name) : name_(std::move(name)) {}

    void fail(const std::string& what) {
        ++failures_;
        std::printf("FAIL %s: %s\n", name_.c_str(), what.c_str());
    }

    void compare(const char* what, const std::string& expected, const std::string& actual) {
        if (expected == actual) return;
        fail(std::string(what) + " differs");
        constexpr std::size_t SHOW_WHOLE = 4000;
        if (expected.size() <= SHOW_WHOLE && actual.size() <= SHOW_WHOLE) {
            show("expected", expected);
            show("actual", actual);
            return;
        }
        std::size_t at = 0;
        while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
        std::printf("  first difference at byte %zu (expected %zu bytes, got %zu)\n", at, expected.size(),
                    actual.size());
        std::size_t from = at > 200 ? at - 200 : 0;
        show("expected from there", expected.substr(from, 600));
        show("actual from there", actual.substr(std::min(from, actual.size()), 600));
    }

    void match(const char* what, const std::string& pattern, const std::string& actual) {
        if (std::regex_match(actual, std::regex(pattern))) return;
        fail(std::string(what) + " does not match the pattern");
        show("pattern", pattern);
        show("actual", actual.substr(0, 4000));
    }

    int failures() const { return failures_; }

private:
    std::string name_;
    int failures_ = 0;
};

// ---------------------------------------------------------------------------
// Checks of generated instances and of complete factorizations.

const std::vector<std::uint32_t>& primes_below_million() {
    static std::vector<std::uint32_t> primes = [] {
        std::vector<bool> composite(1000000, false);
        std::vector<std::uint32_t> out;
        for (std::uint32_t i = 2; i < 1000000; ++i) {
            if (composite[i]) continue;
            out.push_back(i);
            for (std::uint64_t m = std::uint64_t{i} * i; m < 1000000; m += i) composite[m] = true;
        }
        return out;
    }();
    return primes;
}

bool is_small_prime(std::uint64_t p) {
    const auto& primes = primes_below_million();
    return p < 1000000 && std::binary_search(primes.begin(), primes.end(), static_cast<std::uint32_t>(p));
}

// Non-negative decimal numbers of any length, in limbs of 10^9, least
// significant first.
struct Natural {
    std::vector<std::uint32_t> limbs;  // no high zero limbs; empty for zero
};

constexpr std::uint32_t LIMB = 1000000000;

Natural natural_from_decimal(const std::string& digits) {
    Natural n;
    for (std::size_t end = digits.size(); end > 0;) {
        std::size_t begin = end >= 9 ? end - 9 : 0;
        n.limbs.push_back(static_cast<std::uint32_t>(std::stoul(digits.substr(begin, end - begin))));
        end = begin;
    }
    while (!n.limbs.empty() && n.limbs.back() == 0) n.limbs.pop_back();
    return n;
}

std::string natural_to_decimal(const Natural& n) {
    if (n.limbs.empty()) return "0";
    std::string out = std::to_string(n.limbs.back());
    char part[16];
    for (std::size_t i = n.limbs.size() - 1; i-- > 0;) {
        std::snprintf(part, sizeof part, "%09u", n.limbs[i]);
        out += part;
    }
    return out;
}

void natural_multiply(Natural& n, std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : n.limbs) {
        std::uint64_t v = std::uint64_t{limb} * factor + carry;
        limb = static_cast<std::uint32_t>(v % LIMB);
        carry = v / LIMB;
    }
    while (carry != 0) {
        n.limbs.push_back(static_cast<std::uint32_t>(carry % LIMB));
        carry /= LIMB;
    }
}

// Divides n by divisor when it divides; returns whether it did.
bool natural_divide_exact(Natural& n, std::uint32_t divisor) {
    std::uint64_t rem = 0;
    for (std::size_t i = n.limbs.size(); i-- > 0;) rem = (rem * LIMB + n.limbs[i]) % divisor;
    if (rem != 0) return false;
    rem = 0;
    for (std::size_t i = n.limbs.size(); i-- > 0;) {
        std::uint64_t v = rem * LIMB + n.limbs[i];
        n.limbs[i] = static_cast<std::uint32_t>(v / divisor);
        rem = v % divisor;
    }
    while (!n.limbs.empty() && n.limbs.back() == 0) n.limbs.pop_back();
    return true;
}

// The prime factors below 1,000,000 with multiplicity; n keeps the rest.
std::vector<std::uint32_t> small_factors(Natural& n) {
    std::vector<std::uint32_t> factors;
    for (std::uint32_t p : primes_below_million()) {
        if (n.limbs.size() == 1 && n.limbs[0] == 1) break;
        while (natural_divide_exact(n, p)) factors.push_back(p);
    }
    return factors;
}

bool split_lines(const std::string& text, std::vector<std::string>& lines) {
    lines.clear();
    if (text.empty() || text.back() != '\n') return false;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    return true;
}

bool is_plain_number(const std::string& text) {
    return !text.empty() && text[0] >= '1' && text[0] <= '9' &&
           text.find_first_not_of("0123456789") == std::string::npos;
}

// An instance: numbers, one a line, then the line 0. Fills numbers.
bool read_instance(Verdict& verdict, const std::string& out, std::size_t most,
                   std::vector<std::string>& numbers) {
    std::vector<std::string> lines;
    if (!split_lines(out, lines) || lines.back() != "0") {
        verdict.fail("the instance does not end with the line 0");
        show("stdout", out.substr(0, 4000));
        return false;
    }
    numbers.assign(lines.begin(), lines.end() - 1);
    if (numbers.empty() || numbers.size() > most) {
        verdict.fail("the instance holds " + std::to_string(numbers.size()) + " numbers, not 1 to " +
                     std::to_string(most));
        return false;
    }
    for (const std::string& number : numbers) {
        if (!is_plain_number(number)) {
            verdict.fail("instance line '" + escape(number) +
                         "' is not a positive number without leading zeros");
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
        if (number.size() > 12) {
            verdict.fail(number + " is too large for a generated number");
            continue;
        }
        Natural n = natural_from_decimal(number);
        std::vector<std::uint32_t> factors = small_factors(n);
        const bool complete = n.limbs.size() == 1 && n.limbs[0] == 1;
        if (!complete || factors.size() < 2 || factors.size() > 6 || factors.front() > 397 ||
            factors.back() > 220063 || std::stoull(number) / factors.back() > 731233) {
            std::string list;
            for (std::uint32_t p : factors) {
                list += ' ';
                list += std::to_string(p);
            }
            verdict.fail(number + " cannot come from the generator (factors below 1000000:" + list +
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
                verdict.fail(number + " has " + std::to_string(number.size()) + " digits, not 12 to 98");
                continue;
            }
            Natural n = natural_from_decimal(number);
            small_factors(n);
            if (!(n.limbs.size() == 1 && n.limbs[0] == 1))
                verdict.fail(number + " does not factor completely with the primes below 1000000");
        }
    }
    const std::size_t k = numbers.size();
    std::string expected_head = "Generate a random instance for HW02\nGenerate " + std::to_string(k) +
                                (k == 1 ? " possibly large number" : " possibly large numbers");
    bool ok = err.compare(0, expected_head.size(), expected_head) == 0;
    std::size_t at = expected_head.size();
    for (std::size_t i = 1; ok && i <= k; ++i) {
        std::size_t dots = at;
        while (dots < err.size() && err[dots] == '.') ++dots;
        std::string counter = std::to_string(i);
        ok = dots > at && err.compare(dots, counter.size(), counter) == 0;
        at = dots + counter.size();
    }
    ok = ok && at + 1 == err.size() && err[at] == '\n';
    if (!ok) {
        verdict.fail("stderr is not the mode message and the progress of " + std::to_string(k) +
                     " number(s)");
        show("stderr", err.substr(0, 4000));
    }
}

// A factor line that is a complete factorization of number: primes below
// 1,000,000 in ascending order, p or p^e with e >= 2, joined by " x ", whose
// product is the number.
bool complete_factorization(const std::string& number, const std::string& line) {
    Natural product = natural_from_decimal("1");
    std::uint64_t last = 0;
    std::size_t begin = 0;
    while (true) {
        std::size_t end = line.find(" x ", begin);
        std::string term = line.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        std::size_t caret = term.find('^');
        std::string base = term.substr(0, caret);
        if (!is_plain_number(base) || base.size() > 6) return false;
        std::uint64_t p = std::stoull(base);
        std::uint64_t e = 1;
        if (caret != std::string::npos) {
            std::string exponent = term.substr(caret + 1);
            if (!is_plain_number(exponent) || exponent.size() > 3) return false;
            e = std::stoull(exponent);
            if (e < 2) return false;
        }
        if (!is_small_prime(p) || p <= last) return false;
        last = p;
        for (std::uint64_t i = 0; i < e; ++i) natural_multiply(product, static_cast<std::uint32_t>(p));
        if (end == std::string::npos) break;
        begin = end + 3;
    }
    return natural_to_decimal(product) == number;
}

void check_solved(Verdict& verdict, const std::vector<std::string>& numbers, const Outcome& solved) {
    if (!(WIFEXITED(solved.wait_status) && WEXITSTATUS(solved.wait_status) == 0))
        verdict.fail("the solver on the instance ended with " + describe(solved.wait_status) +
                     ", not exit 0");
    verdict.compare("stderr of the solver on the instance", "", solved.err);
    std::vector<std::string> lines;
    if (!split_lines(solved.out, lines) || lines.size() != 2 * numbers.size()) {
        verdict.fail("the solver did not write two lines for each of the " + std::to_string(numbers.size()) +
                     " numbers");
        show("solver stdout", solved.out.substr(0, 4000));
        return;
    }
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        verdict.compare("header line", "Prvociselny rozklad cisla " + numbers[i] + " je:", lines[2 * i]);
        if (!complete_factorization(numbers[i], lines[2 * i + 1]))
            verdict.fail("'" + lines[2 * i + 1] + "' is not a complete factorization of " + numbers[i]);
    }
}

// ---------------------------------------------------------------------------

int run_case(const Case& c, const Paths& paths, bool rss_relative) {
    const std::string& exec_path = c.exec == "factref" ? paths.factref : paths.generate;
    if ((c.output == Output::DEV_FULL) && access("/dev/full", W_OK) != 0) {
        std::printf("SKIP %s: this system has no /dev/full\n", c.name.c_str());
        return SKIP;
    }
    // A program name taken from the build path must not select the
    // generator by accident.
    const bool path_as_name = !c.no_argv0 && !c.argv0 && c.exec == "factref";
    const bool path_used = path_as_name || c.same_as || c.then_solve;
    if (path_used && paths.factref.find("gener") != std::string::npos) {
        std::printf("SKIP %s: the path of the program contains \"gener\"\n", c.name.c_str());
        return SKIP;
    }

    Launch launch;
    launch.path = exec_path;
    launch.no_argv0 = c.no_argv0;
    launch.argv0 = c.argv0.value_or(exec_path);
    launch.args = c.args;
    launch.input = &c.input;
    launch.prefill = c.stdin_untouched;
    launch.input_file = c.input_file;
    launch.output = c.output;
    launch.sigpipe_ignored = c.sigpipe_ignored;
    // The baseline of a relative bound is taken first, while this program
    // still holds nothing large that the forked child would count.
    long rss_limit = c.max_rss_kb.value_or(0);
    if (c.max_rss_kb && rss_relative) {
        Stream zero{{"0\n", 1}};
        Launch baseline = launch;
        baseline.input = &zero;
        baseline.prefill = false;
        baseline.input_file.clear();
        baseline.output = Output::PIPE;
        const long base = run(baseline).max_rss_kb;
        std::printf("%s: peak RSS on the input 0: %ld KB\n", c.name.c_str(), base);
        rss_limit += base;
    }
    const Outcome outcome = run(launch);
    if (outcome.exec_error != 0) {
        // Only an empty argument vector gets here: some systems refuse it.
        std::printf("SKIP %s: this system does not start a program with an empty argument vector (%s)\n",
                    c.name.c_str(), std::strerror(outcome.exec_error));
        return SKIP;
    }

    Verdict verdict(c.name);
    std::printf("%s: %s, stdout %zu bytes, stderr %zu bytes, peak RSS %ld KB%s\n", c.name.c_str(),
                describe(outcome.wait_status).c_str(), outcome.out.size(), outcome.err.size(),
                outcome.max_rss_kb, outcome.input_cut ? ", stopped reading stdin before its end" : "");

    bool ending_ok = false;
    std::string wanted;
    for (const Ending& ending : c.endings) {
        if (!wanted.empty()) wanted += " or ";
        if (ending.signaled) {
            wanted += std::string("signal ") + signal_name(ending.value);
            ending_ok |= WIFSIGNALED(outcome.wait_status) && WTERMSIG(outcome.wait_status) == ending.value;
        } else {
            wanted += "exit " + std::to_string(ending.value);
            ending_ok |= WIFEXITED(outcome.wait_status) && WEXITSTATUS(outcome.wait_status) == ending.value;
        }
    }
    if (!ending_ok) verdict.fail("ended with " + describe(outcome.wait_status) + ", expected " + wanted);

    if (c.output == Output::MERGED) {
        if (c.output_exact)
            verdict.compare("merged stdout and stderr", materialize(*c.output_exact), outcome.out);
        if (c.output_match) verdict.match("merged stdout and stderr", *c.output_match, outcome.out);
        if (!c.output_exact && !c.output_match) verdict.compare("merged stdout and stderr", "", outcome.out);
    } else {
        if (c.stderr_exact) verdict.compare("stderr", materialize(*c.stderr_exact), outcome.err);
        if (c.stderr_match) verdict.match("stderr", *c.stderr_match, outcome.err);
        if (!c.stderr_exact && !c.stderr_match && c.check != "instance-big")
            verdict.compare("stderr", "", outcome.err);
    }

    if (c.output == Output::PIPE) {
        if (c.stdout_exact) verdict.compare("stdout", materialize(*c.stdout_exact), outcome.out);
        if (c.stdout_match) verdict.match("stdout", *c.stdout_match, outcome.out);
        if (c.same_as) {
            Launch reference;
            reference.path = paths.factref;
            reference.argv0 = paths.factref;
            reference.args = *c.same_as;
            const Outcome expected = run(reference);
            if (!(WIFEXITED(expected.wait_status) && WEXITSTATUS(expected.wait_status) == 0))
                verdict.fail("the reference run ended with " + describe(expected.wait_status));
            verdict.compare("stdout against the reference run", expected.out, outcome.out);
        }
        if (!c.stdout_exact && !c.stdout_match && !c.same_as && c.check.empty())
            verdict.compare("stdout", "", outcome.out);
        if (c.check == "instance64") check_instance64(verdict, outcome.out);
        if (c.check == "instance-big") check_instance_big(verdict, outcome.out, outcome.err);
        if (c.then_solve) {
            std::vector<std::string> lines;
            split_lines(outcome.out, lines);
            std::vector<std::string> numbers(lines.begin(), lines.empty() ? lines.end() : lines.end() - 1);
            Stream instance{{outcome.out, 1}};
            Launch solve;
            solve.path = paths.factref;
            solve.argv0 = paths.factref;
            solve.args = *c.then_solve;
            solve.input = &instance;
            check_solved(verdict, numbers, run(solve));
        }
    }

    if (c.stdin_untouched && c.input_file.empty())
        verdict.compare("bytes left unread on stdin", materialize(c.input), outcome.unread);
    if (c.stdin_untouched && !c.input_file.empty() && outcome.input_offset != 0)
        verdict.fail("the program read its stdin file up to offset " + std::to_string(outcome.input_offset));

    if (c.max_rss_kb && outcome.max_rss_kb >= rss_limit)
        verdict.fail("peak RSS " + std::to_string(outcome.max_rss_kb) + " KB, bound " +
                     std::to_string(rss_limit) + " KB");

    if (verdict.failures() == 0) std::printf("PASS %s\n", c.name.c_str());
    return verdict.failures() == 0 ? PASS : FAIL;
}

// The child's peak RSS also counts what the forked copy of this program held
// before execve; keep standard descriptors sane and this program small.
void open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    open_standard_descriptors();
    // Writing stdin to a child that has stopped reading must fail with
    // EPIPE here, not end this program. (The child gets SIGPIPE back.)
    signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> args(argv + 1, argv + argc);
    bool rss_relative = false;
    if (!args.empty() && args[0] == "--rss-relative") {
        rss_relative = true;
        args.erase(args.begin());
    }
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: %s [--rss-relative] TABLE CASE FACTREF GENERATE\n",
                     argc > 0 ? argv[0] : "procrun");
        return BROKEN;
    }
    const Paths paths{args[2], args[3]};
    try {
        const Table table = read_table(args[0]);
        const std::size_t slash = args[0].rfind('/');
        const std::string table_dir = slash == std::string::npos ? "." : args[0].substr(0, slash);
        // Every case is built, so that a broken case anywhere in the table
        // fails every test rather than going unnoticed.
        std::optional<Case> chosen;
        for (const RawCase& raw : table.cases) {
            Case c = build_case(raw, table, paths, table_dir);
            if (raw.name == args[1]) chosen = c;
        }
        if (!chosen) {
            std::fprintf(stderr, "procrun: no case %s in %s\n", args[1].c_str(), args[0].c_str());
            return BROKEN;
        }
        return run_case(*chosen, paths, rss_relative);
    } catch (const TableError& error) {
        std::fprintf(stderr, "%s:%d: %s\n", args[0].c_str(), error.line, error.message.c_str());
        return BROKEN;
    } catch (const std::regex_error& error) {
        std::fprintf(stderr, "procrun: bad pattern: %s\n", error.what());
        return BROKEN;
    }
}
