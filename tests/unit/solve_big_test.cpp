// The large-number solver: fixed lines, whole runs with their statuses, the
// fast factorization pinned to the plain digit walk, and agreement with the
// 64-bit solver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <random>

#include "bignum/bignum.hpp"
#include "factor64/factor64.hpp"
#include "tests/reference/reference.hpp"
#include "tests/unit/support.hpp"

namespace {

// The line is echoed as it was given, leading zeros included, so "007" gives a header that says
// 007.
std::string header(const std::string& line) { return HEADER + line + " je:\n"; }

// Adds the zero line that ends a run, so line must hold one number without a line feed. If the run
// fails, the status and message come back in place of the output, and a comparison with the
// expected lines then shows why it failed.
std::string solve_big_lines(const std::string& line) {
    Captured run = run_solve_big(line + "\n0\n");
    if (run.status != 0 || !run.err.empty())
        return std::string("status ") + std::to_string(run.status) + ": " + run.err;
    return run.out;
}

// factors is the second output line without its line feed; the first is rebuilt from line by
// header().
struct BigCase {
    std::string line;
    std::string factors;
};

// A part left without a prime factor below 10^6 is written as "1 x" and its digits, directly
// behind the factors before it. So 2000006 = 2 x 1000003 reads "2" then "1 x 1000003", which gives
// "21 x 1000003", and an exponent of 15 runs into that 1 as "^151". When nothing was divided out,
// the rest keeps its leading zeros, as in "1 x 01000003", while "0010" factors to plain "2 x 5".
TEST(SolveBig, ExampleFactorLines) {
    const BigCase cases[] = {
        {"12", "2^2 x 3"},
        {"1", "1"},
        {"01", "1 x 01"},
        {"0001", "1 x 0001"},
        {"007", "7"},
        {"0010", "2 x 5"},
        {"01000003", "1 x 01000003"},
        {"1000003", "1 x 1000003"},
        {"2000006", "21 x 1000003"},
        {"999983", "999983"},
        {"9223372036854775807", "7^2 x 73 x 127 x 337 x 92737 x 649657"},
        {"100000000000000000000000000000", "2^29 x 5^29"},
        {std::string("1") + std::string(99, '0'), "2^99 x 5^99"},
        {std::string(99, '0') + "1", std::string("1 x ") + std::string(99, '0') + "1"},
        {std::string(98, '0') + "12", "2^2 x 3"},
        {decimal_power(2, 332), "2^332"},
        {decimal_power(3, 209), "3^209"},
        {decimal_power(999983, 16), "999983^16"},
        {decimal_multiply(decimal_power(999983, 15), 1000003), "999983^151 x 1000003"},
        {decimal_multiply(decimal_power(1000003, 2), 2), "21 x 1000006000009"},
        {decimal_multiply(decimal_power(10, 40), 1000003), "2^40 x 5^401 x 1000003"},
    };
    for (const BigCase& c : cases) EXPECT_EQ(solve_big_lines(c.line), header(c.line) + c.factors + "\n");
}

struct RunCase {
    const char* name;
    std::string input;
    std::vector<std::string> answered;  // lines whose factorization is written, in order
    int status;
};

// A run succeeds only when it reaches a complete line of zeros; what follows that line is not
// looked at. Everything else ends with status 100, but the numbers before the bad line stay
// answered. In "6\n7" the 7 has no line feed, so only 6 is answered.
TEST(SolveBig, RunTable) {
    // 10^99 has exactly 100 digits, the longest line accepted; one more zero makes the 101 digits
    // that are refused.
    const std::string hundred = std::string("1") + std::string(99, '0');
    const RunCase cases[] = {
        {"one number", "12\n0\n", {"12"}, 0},
        {"zero line first", "0\n", {}, 0},
        {"zero line of several zeros", "000\n", {}, 0},
        {"stops at a zero line of zeros", "12\n00\n5\n", {"12"}, 0},
        {"text after the zero line is ignored", "6\n0\nabc", {"6"}, 0},
        {"end of input without a zero line", "6\n", {"6"}, 100},
        {"last line without line feed", "6\n7", {"6"}, 100},
        {"zero line without line feed", "12\n0", {"12"}, 100},
        {"empty line", "12\n\n0\n", {"12"}, 100},
        {"carriage return", "12\r\n0\r\n", {}, 100},
        {"sign", "+5\n0\n", {}, 100},
        {"blank between numbers", "5 6\n0\n", {}, 100},
        {"empty input", "", {}, 100},
        {"one hundred digits", hundred + "\n0\n", {hundred}, 0},
        {"101 digits after an answered line", hundred + "\n" + hundred + "0\n0\n", {hundred}, 100},
        {"very long digit line", std::string("5\n") + std::string(20000, '3') + "\n0\n", {"5"}, 100},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string expected;
        // The expected output comes from the reference digit walk, so the table only names the
        // lines that get an answer.
        for (const std::string& line : c.answered) expected += reference_lines_big(line);
        Captured run = run_solve_big(c.input);
        EXPECT_EQ(run.out, expected);
        EXPECT_EQ(run.err, c.status == 0 ? "" : BAD_INPUT);
        EXPECT_EQ(run.status, c.status);
    }
}

// Both sinks share one string here, so the comparison fails if the message overtakes the buffered
// answer for 10.
TEST(SolveBig, ResultsPrecedeTheLaterErrorMessage) {
    int status = 0;
    std::string text = run_interleaved(
        "10\nx\n", [](ByteSource& in, ByteSink& out, ByteSink& err) { return solve_big(in, out, err); },
        &status);
    EXPECT_EQ(text, header("10") + "2 x 5\n" + BAD_INPUT);
    EXPECT_EQ(status, 100);
}

// Output that cannot be written, then a malformed line: both solvers report
// only the write failure (the front end writes its message), never the
// bad-input message as well. err flushes out first, as standard error does.
TEST(SolveBig, FailedOutputThenABadLineGivesOnlyTheWriteFailure) {
    // Opening /dev/full for writing succeeds, but writes to it fail with ENOSPC.
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full on this system";
    using Solver = int (*)(ByteSource&, ByteSink&, ByteSink&);
    // Naming both solvers as pointers of one type lets the loop run over them and the trace tell
    // which one is running.
    const Solver big = solve_big;
    const Solver int64 = solve_int64;
    for (Solver solver : {big, int64}) {
        // After a 10 that can be answered come a letter, the end of input without a zero line, and
        // a blank behind a number.
        for (const char* input : {"10\nx\n", "10\n", "10\n12 \n0\n"}) {
            SCOPED_TRACE(testing::Message() << (solver == big ? "solve_big" : "solve_int64") << ", input "
                                            << testing::PrintToString(std::string(input)));
            // Each case gets new streams, so an error recorded in one sink cannot carry over into
            // the next case.
            std::unique_ptr<MemoryStreams> s = separate_streams(input);
            sink_to_fd(s->out, full);
            s->err.flush_first = &s->out;
            EXPECT_EQ(solver(s->in, s->out, s->err), EXIT_WRITE_FAILED);
            // Without this flush a message still waiting in the buffer of err would go unnoticed
            // by the next check.
            sink_flush(s->err);
            EXPECT_EQ(s->err_text, "");
        }
    }
    close(full);
}

// Only the first digit is restricted: it is drawn from 1 to 9 unless a leading zero is allowed.
std::string random_digits(std::mt19937_64& rng, std::size_t count, bool leading_zero_allowed) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i)
        s += static_cast<char>('0' + uniform(rng, i == 0 && !leading_zero_allowed ? 1 : 0, 9));
    return s;
}

// A product of random primes below 10^6 with at most max_digits digits.
std::string smooth_number(std::mt19937_64& rng, std::size_t max_digits, std::size_t prime_range) {
    const std::vector<int>& primes = reference_primes();
    std::string n = "1";
    for (;;) {
        // prime_range counts primes from the start of the table and must be between 1 and the
        // table size, since 0 would wrap around in the subtraction. 78498 is the number of primes
        // below 10^6.
        auto p = static_cast<std::uint32_t>(primes[uniform(rng, 0, prime_range - 1)]);
        std::string next = decimal_multiply(n, p);
        // Each factor is at least 2, so the product outgrows the limit at some point and the loop
        // ends. The product that is too long is dropped: with two digits allowed, 35 times 3 gives
        // 105 and 35 is returned.
        if (next.size() > max_digits) return n;
        n = next;
    }
}

// ASSERT_EQ leaves only this helper, so the first mismatch ends the batch while the calling test
// goes on with its next one.
void expect_agrees_with_digit_walk(const std::vector<std::string>& lines, const char* kind) {
    SCOPED_TRACE(kind);
    for (const std::string& line : lines)
        ASSERT_EQ(solve_big_lines(line), reference_lines_big(line)) << "line " << line;
}

// The values sit at limits where the arithmetic may change: 999983 and 1000003 are the primes on
// either side of 10^6, others lie next to 2^63, 2^64 and 2^128, and some fill the 100 digits.
TEST(SolveBig, AgreesWithTheDigitWalkOnEdgeValues) {
    std::vector<std::string> lines = {
        "1",
        "01",
        "007",
        "01000003",
        "2000006",
        "0010",
        "0001",
        "2",
        "4",
        "999983",
        "999984",
        "1000000",
        "1000003",
        "999983000000",
        "18446744073709551615",
        "18446744073709551616",
        "18446744073709551617",
        "9223372036854775808",
        "9223372036854775809",
        "00009223372036854775807",
        "36893488147419103232",
        "340282366920938463463374607431768211455",
        "340282366920938463463374607431768211456",
        "340282366920938463463374607431768211457",
        std::string(100, '9'),
        std::string("1") + std::string(99, '0'),
        std::string(99, '0') + "7",
        decimal_power(1000003, 16),
        decimal_multiply(decimal_power(2, 64), 1000003),
        decimal_multiply(decimal_power(2, 128), 999983),
        decimal_multiply(decimal_power(999983, 14), 1000033),
    };
    expect_agrees_with_digit_walk(lines, "edge values");
}

TEST(SolveBig, AgreesWithTheDigitWalkOnRandomValues) {
    // The seed is fixed, so a failure comes back on the next run with the same standard library.
    std::mt19937_64 rng(9);
    std::vector<std::string> lines;
    // Random digit strings: mostly a large remainder without small factors.
    for (int i = 0; i < 40; ++i) lines.push_back(random_digits(rng, uniform(rng, 12, 100), false));
    // A few with leading zeros.
    for (int i = 0; i < 6; ++i)
        lines.push_back(std::string("0") + random_digits(rng, uniform(rng, 12, 99), true));
    expect_agrees_with_digit_walk(lines, "random digit strings");

    lines.clear();
    // Values that factor completely, with many factors or high exponents, and
    // such values times a prime above 10^6.
    for (int i = 0; i < 40; ++i)
        lines.push_back(smooth_number(rng, uniform(rng, 12, 100), i % 2 == 0 ? 30 : 78498));
    for (int i = 0; i < 20; ++i) {
        // The prime stays close to 4000000000 at most, so it fits 32 bits and the cast below loses
        // nothing. Its 10 digits and the 90 of n make at most 100.
        std::uint64_t big_prime = next_prime(uniform(rng, 1000000, 4000000000u));
        std::string n = smooth_number(rng, uniform(rng, 8, 90), 78498);
        lines.push_back(decimal_multiply(n, static_cast<std::uint32_t>(big_prime)));
    }
    for (int i = 0; i < 6; ++i) lines.push_back(std::string("000") + smooth_number(rng, 60, 1000));
    expect_agrees_with_digit_walk(lines, "smooth values");

    lines.clear();
    // Runs of consecutive primes with exponents, so that several primes of
    // one stretch of the table divide the same value, times a random part
    // that keeps the value large while they are divided out.
    const std::vector<int>& primes = reference_primes();
    // Every fourth run starts 3 to 12 places before the end of the table, to cover its last
    // primes. The others start at index 1 or later, which skips the prime 2, and at least 13
    // places before the end.
    for (int i = 0; i < 24; ++i) {
        std::size_t start =
            i % 4 == 0 ? primes.size() - uniform(rng, 3, 12) : uniform(rng, 1, primes.size() - 13);
        // Cuts the run at the end of the table: a start 5 places before the end with a drawn
        // length of 9 leaves 5 primes.
        std::size_t run = std::min<std::size_t>(uniform(rng, 3, 12), primes.size() - start);
        std::string n = random_digits(rng, uniform(rng, 20, 40), false);
        for (std::size_t k = start; k < start + run; ++k) {
            std::uint64_t exponent = uniform(rng, 1, 3);
            // A prime from the table has at most 6 digits, so multiplying only while n has up to
            // 94 keeps it within 100.
            for (std::uint64_t e = 0; e < exponent && n.size() <= 94; ++e)
                n = decimal_multiply(n, static_cast<std::uint32_t>(primes[k]));
        }
        lines.push_back(n);
    }
    expect_agrees_with_digit_walk(lines, "runs of consecutive primes");
}

// Every value both solvers accept, written without leading zeros, gives the
// same lines from both.
TEST(SolveBig, WritesWhatTheInt64SolverWrites) {
    std::mt19937_64 rng(10);
    const std::uint64_t max_i64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::vector<std::uint64_t> values = {
        1,
        2,
        3,
        4,
        999979,
        999983,
        999984,
        1000003,
        1000033,
        2000006,
        999983ull * 999983,
        999983ull * 1000003,
        1000003ull * 1000003,
        std::uint64_t{1} << 32,
        (std::uint64_t{1} << 32) + 1,
        std::uint64_t{1} << 62,
        1000000000000000000,
        max_i64,
        max_i64 - 1,
        9223372036854775783,
    };
    for (int i = 0; i < 1500; ++i) values.push_back(uniform(rng, 1, max_i64));
    for (int i = 0; i < 1500; ++i) {
        // Drawing the bit length first gives small values a fair share, which the even draw above
        // hardly does. For 3 bits the range is 4 to 7, and 63 bits end at the largest int64 value.
        int bits = static_cast<int>(uniform(rng, 1, 63));
        values.push_back(uniform(rng, std::uint64_t{1} << (bits - 1), (std::uint64_t{1} << bits) - 1));
    }
    for (int i = 0; i < 300; ++i) {
        std::uint64_t p = next_prime(uniform(rng, 1000000, 3000000000u));
        // Both primes lie above 10^6. Even for p near 3000000000, max_i64 / p is about 3074000000,
        // so the range is not empty. The 1000 taken off leaves next_prime room to move up without
        // the product passing max_i64.
        values.push_back(p * next_prime(uniform(rng, p, max_i64 / p - 1000)));
    }
    std::string input;
    for (std::uint64_t n : values) input += std::to_string(n) + "\n";
    input += "0\n";
    Captured small = run_solve_int64(input);
    Captured big = run_solve_big(input);
    ASSERT_EQ(small.status, 0);
    ASSERT_EQ(big.status, 0);
    std::vector<std::string> small_lines = split_lines(small.out), big_lines = split_lines(big.out);
    // A value gives two lines, a header and its factors, hence values[i / 2] below. The sizes must
    // match before the loop indexes both lists.
    ASSERT_EQ(small_lines.size(), 2 * values.size());
    ASSERT_EQ(big_lines.size(), small_lines.size());
    for (std::size_t i = 0; i < small_lines.size(); ++i)
        ASSERT_EQ(big_lines[i], small_lines[i]) << "value " << values[i / 2];
}

}  // namespace
