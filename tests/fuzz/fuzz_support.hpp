// What the fuzz targets share: the in-memory run of a solver, oracles for the
// input rules of both solvers, and the check of every line they write with
// the test oracle (tests/reference/oracle.hpp).
//
// Every oracle here is written independently of the routines under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tests/reference/oracle.hpp"
#include "textio/textio.hpp"

// A finding: say what is wrong and abort, which libFuzzer reports as a crash
// and saves the input for.
#define FUZZ_CHECK(condition, ...)                                                                           \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "\nfuzz check failed: %s\n  at %s:%d\n  ", #condition, __FILE__, __LINE__); \
            std::fprintf(stderr, __VA_ARGS__);                                                               \
            std::fprintf(stderr, "\n");                                                                      \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)

// Undefined behaviour is a finding too, also in code built to recover from
// it. (Each fuzz target includes this header from its one source file.)
extern "C" __attribute__((used)) const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

namespace fuzz {

inline constexpr std::string_view BAD_INPUT = "Error: Chybny vstup!\n";
inline constexpr int BIG_DIGITS = 100;

struct Run {
    std::string out;
    std::string err;
    int status = 0;
};

// Runs solve(in, out, err) on the bytes with memory streams. The streams are
// large (fixed buffers), so they are kept across runs.
template <typename Solve>
Run run_solver(Solve solve, const void* data, std::size_t size) {
    static ByteSource in;
    static ByteSink out;
    static ByteSink err;
    Run run;
    source_from_memory(in, data, size);
    sink_to_memory(out, run.out);
    sink_to_memory(err, run.err);
    run.status = solve(in, out, err);
    sink_flush(out);
    sink_flush(err);
    return run;
}

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// What a run must do with an input: the numbers whose two lines it writes,
// as they appear in the header, and whether it ends with the bad-input
// message.
struct Expected {
    std::vector<std::string> headers;
    bool bad_input = false;
};

// The 64-bit solver's input: "%lld" tokens (C-locale white space, an optional
// sign, digits) until 0; a token that is not a number, end of input, a
// negative value or one above 9223372036854775807 is bad input. The header
// shows the value, without sign or leading zeros.
inline Expected expected_int64(std::string_view input) {
    Expected expected;
    std::size_t at = 0;
    for (;;) {
        while (at < input.size() && (input[at] == ' ' || (input[at] >= '\t' && input[at] <= '\r'))) ++at;
        bool negative = false;
        if (at < input.size() && (input[at] == '+' || input[at] == '-')) negative = input[at++] == '-';
        if (at == input.size() || !is_digit(input[at])) {
            expected.bad_input = true;
            return expected;
        }
        while (at + 1 < input.size() && input[at] == '0' && is_digit(input[at + 1])) ++at;
        std::size_t start = at;
        while (at < input.size() && is_digit(input[at])) ++at;
        std::string digits(input.substr(start, at - start));
        if (digits == "0") return expected;  // the terminating 0 (also -0 and +0)
        if (negative || digits.size() > 19 || (digits.size() == 19 && digits > "9223372036854775807")) {
            expected.bad_input = true;
            return expected;
        }
        expected.headers.push_back(digits);
    }
}

// The large-number solver's input: lines of 1 to 100 digits ended by a line
// feed, until a line whose value is zero; anything else is bad input. The
// header shows the line as read.
inline Expected expected_big(std::string_view input) {
    Expected expected;
    std::size_t at = 0;
    for (;;) {
        std::size_t start = at;
        while (at < input.size() && is_digit(input[at])) ++at;
        std::size_t count = at - start;
        if (count == 0 || count > BIG_DIGITS || at == input.size() || input[at] != '\n') {
            expected.bad_input = true;
            return expected;
        }
        std::string digits(input.substr(start, count));
        ++at;
        if (digits.find_first_not_of('0') == std::string::npos) return expected;
        expected.headers.push_back(digits);
    }
}

// Checks the factor line (without its line feed) written for the header
// digits.
inline void check_factor_line(const std::string& header, std::string_view line) {
    const std::string fault = factor_line_fault(header, line);
    FUZZ_CHECK(fault.empty(), "%s", fault.c_str());
}

// Checks a whole run against what the input rules expect: one header and
// factor line per number, nothing else on standard output, and status and
// standard error as the end of the input demands.
inline void check_run(const Run& run, const Expected& expected) {
    std::size_t at = 0;
    for (const std::string& header : expected.headers) {
        const std::string want = header_line(header) + "\n";
        FUZZ_CHECK(run.out.compare(at, want.size(), want) == 0, "expected the header '%s' at byte %zu",
                   header.c_str(), at);
        at += want.size();
        std::size_t end = run.out.find('\n', at);
        FUZZ_CHECK(end != std::string::npos, "no factor line for %s", header.c_str());
        check_factor_line(header, std::string_view(run.out).substr(at, end - at));
        at = end + 1;
    }
    FUZZ_CHECK(at == run.out.size(), "%zu more bytes after the last expected line", run.out.size() - at);
    if (expected.bad_input) {
        FUZZ_CHECK(run.status == 100, "status %d on bad input", run.status);
        FUZZ_CHECK(run.err == BAD_INPUT, "standard error '%s' on bad input", run.err.c_str());
    } else {
        FUZZ_CHECK(run.status == 0, "status %d on good input", run.status);
        FUZZ_CHECK(run.err.empty(), "standard error '%s' on good input", run.err.c_str());
    }
}

}  // namespace fuzz
