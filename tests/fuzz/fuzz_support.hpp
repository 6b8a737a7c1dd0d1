// What the fuzz targets share: the in-memory run of a solver, oracles for the
// input rules of both solvers, a check of every line they write (format,
// ascending primes, and the factors multiplied back to the number), and the
// plain trial-division walk for 64-bit values.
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

inline constexpr std::string_view HEADER_START = "Prvociselny rozklad cisla ";
inline constexpr std::string_view HEADER_END = " je:\n";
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

// Decimal arithmetic on digit strings (most significant first, no leading
// zeros), enough to multiply the factors back.
inline std::string without_leading_zeros(std::string_view digits) {
    std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string("0") : std::string(digits.substr(first));
}

inline std::string multiply(const std::string& a, const std::string& b) {
    std::vector<unsigned> cells(a.size() + b.size(), 0);  // least significant first
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j)
            cells[i + j] += static_cast<unsigned>(a[a.size() - 1 - i] - '0') *
                            static_cast<unsigned>(b[b.size() - 1 - j] - '0');
    unsigned carry = 0;
    for (unsigned& cell : cells) {
        cell += carry;
        carry = cell / 10;
        cell %= 10;
    }
    std::string product;
    for (std::size_t k = cells.size(); k-- > 0;) product += static_cast<char>('0' + cells[k]);
    return without_leading_zeros(product);
}

inline unsigned remainder_of(std::string_view digits, unsigned m) {
    std::uint64_t r = 0;
    for (char c : digits) r = (r * 10 + static_cast<unsigned>(c - '0')) % m;
    return static_cast<unsigned>(r);
}

inline bool is_prime_small(std::uint64_t n) {
    if (n < 2) return false;
    for (std::uint64_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

inline bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

inline std::uint64_t small_value(std::string_view digits) {  // at most 7 digits
    std::uint64_t v = 0;
    for (char c : digits) v = v * 10 + static_cast<unsigned>(c - '0');
    return v;
}

// Checks the factor line (without its line feed) written for the header
// digits: "1" for the number 1; else primes below 1,000,000, ascending,
// written p or p^e (e >= 2) and joined by " x ", then optionally "1 x R"
// glued to them, where R is what is left (no factor below 1,000 here, and
// above 999,999; or the whole line as read, leading zeros included, when
// nothing divided); and the factors times R give the number.
inline void check_factor_line(const std::string& header, std::string_view line) {
    const std::string value = without_leading_zeros(header);
    FUZZ_CHECK(value != "0", "header of a zero value: %s", header.c_str());
    if (line == "1") {
        FUZZ_CHECK(header == "1", "factor line 1 for %s", header.c_str());
        return;
    }
    FUZZ_CHECK(header != "1", "factor line '%.*s' for 1", static_cast<int>(line.size()), line.data());

    std::vector<std::string> tokens;
    for (std::size_t start = 0;;) {
        std::size_t next = line.find(" x ", start);
        tokens.emplace_back(line.substr(start, next == std::string_view::npos ? next : next - start));
        if (next == std::string_view::npos) break;
        start = next + 3;
    }
    const std::string shown(line);
    std::string remainder;
    bool has_remainder = false;
    const std::string& last = tokens.back();
    if (all_digits(last) && (last[0] == '0' || last.size() >= 7)) {
        has_remainder = true;
        remainder = last;
        tokens.pop_back();
        FUZZ_CHECK(!tokens.empty() && !tokens.back().empty() && tokens.back().back() == '1',
                   "remainder without '1 x ' before it in '%s'", shown.c_str());
        tokens.back().pop_back();
        if (tokens.back().empty()) {
            FUZZ_CHECK(tokens.size() == 1, "stray '1 x ' in '%s'", shown.c_str());
            tokens.clear();
        }
    }

    std::string product = "1";
    std::uint64_t previous = 0;
    for (const std::string& token : tokens) {
        std::size_t caret = token.find('^');
        std::string_view prime_text = std::string_view(token).substr(0, caret);
        FUZZ_CHECK(all_digits(prime_text) && prime_text[0] != '0' && prime_text.size() <= 6,
                   "bad factor '%s' in '%s'", token.c_str(), shown.c_str());
        std::uint64_t prime = small_value(prime_text);
        FUZZ_CHECK(is_prime_small(prime) && prime > previous, "factor %s not an ascending prime in '%s'",
                   token.c_str(), shown.c_str());
        previous = prime;
        int exponent = 1;
        if (caret != std::string::npos) {
            std::string_view exponent_text = std::string_view(token).substr(caret + 1);
            FUZZ_CHECK(all_digits(exponent_text) && exponent_text[0] != '0' && exponent_text.size() <= 3,
                       "bad exponent in '%s' of '%s'", token.c_str(), shown.c_str());
            exponent = static_cast<int>(small_value(exponent_text));
            FUZZ_CHECK(exponent >= 2, "exponent %d written in '%s'", exponent, shown.c_str());
        }
        const std::string prime_digits(prime_text);
        for (int k = 0; k < exponent; ++k) product = multiply(product, prime_digits);
        FUZZ_CHECK(product.size() <= value.size(), "factors exceed %s in '%s'", value.c_str(), shown.c_str());
    }

    if (has_remainder) {
        if (tokens.empty()) {
            // Nothing divided: the line as read, leading zeros included.
            FUZZ_CHECK(remainder == header, "remainder %s for %s with no factor", remainder.c_str(),
                       header.c_str());
        } else {
            FUZZ_CHECK(remainder[0] != '0', "remainder %s with leading zeros", remainder.c_str());
        }
        const std::string left = without_leading_zeros(remainder);
        FUZZ_CHECK(left == "1" || left.size() >= 7, "remainder %s below 1,000,000", remainder.c_str());
        if (left != "1")
            for (unsigned p = 2; p < 1000; ++p)
                FUZZ_CHECK(!is_prime_small(p) || remainder_of(left, p) != 0, "remainder %s divisible by %u",
                           remainder.c_str(), p);
        product = multiply(product, left);
    } else {
        FUZZ_CHECK(!tokens.empty(), "empty factor line for %s", header.c_str());
    }
    FUZZ_CHECK(product == value, "factors of '%s' multiply to %s, not %s", shown.c_str(), product.c_str(),
               value.c_str());
}

// Checks a whole run against what the input rules expect: one header and
// factor line per number, nothing else on standard output, and status and
// standard error as the end of the input demands.
inline void check_run(const Run& run, const Expected& expected) {
    std::size_t at = 0;
    for (const std::string& header : expected.headers) {
        const std::string want = std::string(HEADER_START) + header + std::string(HEADER_END);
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

// The primes below 1,000,000 from a plain sieve.
inline const std::vector<std::uint32_t>& plain_primes() {
    static const std::vector<std::uint32_t> primes = [] {
        std::vector<bool> composite(1000000, false);
        std::vector<std::uint32_t> list;
        for (std::uint32_t n = 2; n < 1000000; ++n) {
            if (composite[n]) continue;
            list.push_back(n);
            for (std::size_t m = std::size_t{n} * n; m < 1000000; m += n) composite[m] = true;
        }
        return list;
    }();
    return primes;
}

// The two lines of the plain walk for 1 <= n < 2^63: divide by every prime
// below 1,000,000 in turn while it is not above what is left.
inline std::string plain_lines_int64(std::uint64_t n) {
    std::string out = std::string(HEADER_START) + std::to_string(n) + std::string(HEADER_END);
    if (n == 1) return out + "1\n";
    bool first = true;
    for (std::uint32_t p : plain_primes()) {
        if (n < p) break;
        int e = 0;
        while (n % p == 0 && n != 1) {
            n /= p;
            ++e;
        }
        if (e == 0) continue;
        if (!first) out += " x ";
        out += std::to_string(p);
        if (e > 1) out += "^" + std::to_string(e);
        first = false;
    }
    if (n >= 2) out += "1 x " + std::to_string(n);
    return out + "\n";
}

}  // namespace fuzz
