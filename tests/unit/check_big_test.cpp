// The large instance check and the large instance generator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>

#include "bignum/bignum.hpp"
#include "tests/reference/reference.hpp"
#include "tests/unit/support.hpp"

namespace {

// A product of random primes below 10^6 with at most max_digits digits.
std::string smooth_number(std::mt19937_64& rng, std::size_t max_digits) {
    // The walk multiplies n by one random prime at a time and stops at the first product that
    // would be too long. That product is dropped, so the result keeps to max_digits. With
    // max_digits 2 and a first draw of 101, "101" is too long and the plain "1" is returned.
    const std::vector<int>& primes = reference_primes();
    std::string n = "1";
    for (;;) {
        auto p = static_cast<std::uint32_t>(primes[uniform(rng, 0, primes.size() - 1)]);
        std::string next = decimal_multiply(n, p);
        if (next.size() > max_digits) return n;
        n = next;
    }
}

// One text for the check and the code it must give; both check tests run over the same list of
// these.
struct CheckCase {
    std::string text;
    int code;
};

// The table fixes these codes: 13 for zero however many digits it has, and 100 for a text that
// does not start with a digit or has more than 100 of them. What remains after the small primes
// are divided out gives 103 when it has seven digits and exceeds 1000000, and 102 when it has more
// digits. Leading zeros count as digits until a division drops them, so "01000003" gives 102 while
// "1000003" gives 103.
std::vector<CheckCase> check_cases() {
    // 2^100 times 999983, the largest prime below 10^6, leaves nothing once the small primes are
    // divided out. Each larger factor multiplied in below therefore decides the code alone.
    const std::string smooth = decimal_multiply(decimal_power(2, 100), 999983);
    return {
        {"1", 0},
        {"01", 0},
        {"0000001", 0},
        {"00000001", 102},
        {"0", 13},
        {"000", 13},
        {std::string(100, '0'), 13},
        {"", 100},
        {"x1", 100},
        {"-5", 100},
        {" 5", 100},
        {"2000006", 103},
        {"1000003", 103},
        {"1000003x", 103},
        {"01000003", 102},
        {"0000001000003", 102},
        {"1000036000099", 102},  // 1000003 * 1000033
        {"12x", 0},
        {"12", 0},
        {"2", 0},
        {"1000000", 0},
        {"999983", 0},
        {"0999983", 0},
        {"00000013", 0},  // dividing by 13 drops the leading zeros
        {"100000000000000000000000000000", 0},
        {std::string("1") + std::string(99, '0'), 0},
        {std::string(99, '0') + "1", 102},
        {std::string("1") + std::string(100, '0'), 100},
        {smooth, 0},
        {decimal_multiply(smooth, 1000003), 103},
        {decimal_multiply(smooth, 9999991), 103},
        {decimal_multiply(decimal_multiply(smooth, 1000003), 1000033), 102},
        {decimal_multiply(smooth, 1000003) + "abc", 103},
    };
}

TEST(CheckBigInstance, CodeTable) {
    for (const CheckCase& c : check_cases())
        EXPECT_EQ(check_big_instance(c.text.c_str()), c.code) << "\"" << c.text << "\"";
}

// The table cases come first, then random digit strings, then numbers built to reach a chosen
// outcome. Random strings alone would seldom be fully divisible by small primes.
TEST(CheckBigInstance, AgreesWithTheDigitWalk) {
    for (const CheckCase& c : check_cases())
        EXPECT_EQ(check_big_instance(c.text.c_str()), reference_check_big_instance(c.text))
            << "\"" << c.text << "\"";
    // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
    std::mt19937_64 rng(11);
    std::vector<std::string> texts;
    for (int i = 0; i < 30; ++i) {
        std::string s;
        // Lengths run up to the accepted maximum of 100 digits, and the first digits may be zeros.
        std::size_t length = uniform(rng, 1, 100);
        for (std::size_t k = 0; k < length; ++k) s += static_cast<char>('0' + uniform(rng, 0, 9));
        texts.push_back(s);
    }
    // Fifty rounds over five kinds give ten texts of each kind.
    for (int i = 0; i < 50; ++i) {
        std::string n = smooth_number(rng, uniform(rng, 2, 92));
        switch (i % 5) {
            case 0: break;
            case 1:
                // The added prime has seven digits, so it is what remains after the division by
                // small primes. With at most 92 digits in n the product has at most 99, within the
                // length limit.
                n = decimal_multiply(n,
                                     static_cast<std::uint32_t>(next_prime(uniform(rng, 1000000, 9999900))));
                break;
            case 2:
                // This prime has at least eight digits, which is too long for code 103. The upper
                // bound of 4000000000 keeps it below 2^32, so the cast loses nothing.
                n = decimal_multiply(
                    n, static_cast<std::uint32_t>(next_prime(uniform(rng, 10000000, 4000000000u))));
                break;
            // If n is more than 1, a division drops these zeros. If n is "1", six zeros still make
            // only seven digits, which the table accepts.
            case 3: n = std::string(uniform(rng, 1, 6), '0') + n; break;
            // The number ends at the x, so the 9 behind it must have no effect on the code.
            case 4: n += "x9"; break;
        }
        texts.push_back(n);
    }
    for (const std::string& text : texts)
        ASSERT_EQ(check_big_instance(text.c_str()), reference_check_big_instance(text))
            << "\"" << text << "\"";
}

// Seeds the C library generator and then runs generate_big, so that the same seed gives the same
// draws. Nothing may call rand between the two, or the whole instance shifts.
Captured generate_after_srand(unsigned seed) {
    std::string out_text, err_text;
    auto out = std::make_unique<ByteSink>();
    auto err = std::make_unique<ByteSink>();
    sink_to_memory(*out, out_text);
    sink_to_memory(*err, err_text);
    std::srand(seed);
    int status = generate_big(*out, *err);
    // The texts are copied into the result only after both flushes, because bytes may still wait
    // in the sinks until then.
    sink_flush(*out);
    sink_flush(*err);
    return Captured{out_text, err_text, status};
}

// Seeds whose instances take few attempts with glibc's rand: the plain
// check costs a full digit walk per attempt.
TEST(GenerateBig, SameDrawsAndProgressAsThePlainAlgorithm) {
    for (unsigned seed : {175u, 141u, 247u, 91u}) {
        SCOPED_TRACE(std::string("seed ") + std::to_string(seed));
        ReferenceRun expected = reference_generate_big(seed);
        // The generator is seeded again inside this call, so draws made for the reference run do
        // not carry over.
        Captured run = generate_after_srand(seed);
        EXPECT_EQ(run.out, expected.out);
        EXPECT_EQ(run.err, expected.err);
        EXPECT_EQ(run.status, 0);
    }
}

TEST(GenerateBig, InstancesAreValidInputThatFactorsCompletely) {
    // Group 1 is the announced count, group 2 the singular or plural word, and group 3 the whole
    // run of dots and counters, such as "..1.2" for two numbers.
    const std::regex progress("Generate ([1-5]) possibly large (numbers?)((\\.+[1-5])+)\n");
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(std::string("seed ") + std::to_string(seed));
        Captured run = generate_after_srand(seed);
        ASSERT_EQ(run.status, 0);
        std::vector<std::string> lines = split_lines(run.out);
        // One to five numbers and the closing "0" make two to six lines.
        ASSERT_GE(lines.size(), 2u);
        ASSERT_LE(lines.size(), 6u);
        ASSERT_EQ(lines.back(), "0");
        ASSERT_EQ(run.out.back(), '\n');
        const std::size_t numbers = lines.size() - 1;
        for (std::size_t i = 0; i < numbers; ++i) {
            const std::string& line = lines[i];
            ASSERT_GE(line.size(), 12u) << line;
            ASSERT_LE(line.size(), 98u) << line;
            ASSERT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
            ASSERT_NE(line[0], '0') << line;
            EXPECT_EQ(check_big_instance(line.c_str()), CHECK_ACCEPTED) << line;
        }
        std::smatch match;
        ASSERT_TRUE(std::regex_match(run.err, match, progress)) << run.err;
        EXPECT_EQ(match[1].str(), std::to_string(numbers));
        EXPECT_EQ(match[2].str(), numbers == 1 ? "number" : "numbers");
        // Removing the dots from "..1...2.3" leaves "123": each number is reported once, in order,
        // and the pattern has already required a dot before each counter.
        std::string counters;
        for (char c : match[3].str())
            if (c != '.') counters += c;
        EXPECT_EQ(counters, std::string("12345").substr(0, numbers));

        // The generated text goes to the solver unchanged, with its closing "0", so this also
        // shows that the solver accepts the format.
        Captured solved = run_solve_big(run.out);
        ASSERT_EQ(solved.status, 0);
        ASSERT_EQ(solved.err, "");
        std::vector<std::string> out = split_lines(solved.out);
        ASSERT_EQ(out.size(), 2 * numbers);
        for (std::size_t i = 0; i < numbers; ++i) {
            EXPECT_TRUE(is_complete_factorization(lines[i], out[2 * i + 1]))
                << factor_line_fault(lines[i], out[2 * i + 1]);
        }
    }
}

}  // namespace
