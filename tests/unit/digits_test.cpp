// The decimal digit buffer: loading lines and strings, printing, remainder,
// quotient, zero test and small-value test.
#include <gtest/gtest.h>

#include <random>

#include "bignum/bignum.hpp"
#include "tests/unit/support.hpp"

namespace {

// Turns a buffer back into text. The digit count is not in the buffer but in g_digit_count, so a
// buffer has to be printed before another one is parsed or divided.
std::string printed(const DigitBuffer& buffer) {
    std::string text;
    auto sink = std::make_unique<ByteSink>();
    sink_to_memory(*sink, text);
    digits_print(*sink, buffer);
    // Without the flush, digits still held in the sink would be missing from the text.
    sink_flush(*sink);
    return text;
}

// Also sets g_digit_count, which the other digit functions go by. A bad text is reported with
// EXPECT because ASSERT can only be used in functions that return void.
DigitBuffer parsed(const std::string& digits) {
    DigitBuffer buffer{};
    EXPECT_EQ(digits_parse(digits.c_str(), buffer), 0) << digits;
    return buffer;
}

// The first digits may be zeros, so leading zeros are covered as well.
std::string random_digits(std::mt19937_64& rng, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += static_cast<char>('0' + uniform(rng, 0, 9));
    return s;
}

// One input for digits_read_line with all that can be seen afterwards: the status, the stored
// digits and the global count.
struct LineCase {
    const char* name;
    std::string input;
    int status;
    std::string digits;  // as printed back, for status 0
    int count;           // the digit count afterwards; -1: not checked
};

TEST(DigitsReadLine, LineTable) {
    // Exactly 100 digits, the longest accepted line, with different ends so that a reversed or
    // shifted buffer would show. One digit more makes the line fail.
    const std::string hundred = std::string("7") + std::string(98, '0') + "3";
    const LineCase cases[] = {
        {"two digits", "12\n", 0, "12", 2},
        {"leading zeros kept", "007\n", 0, "007", 3},
        {"all zeros", "000\n", 0, "000", 3},
        {"one hundred digits", hundred + "\n", 0, hundred, 100},
        {"empty line", "\n", 100, "", 0},
        {"trailing blank", "12 \n", 100, "", 2},
        {"carriage return and line feed", "12\r\n", 100, "", 2},
        {"plus sign", "+12\n", 100, "", 0},
        {"minus sign", "-12\n", 100, "", 0},
        {"leading blank", " 12\n", 100, "", 0},
        {"letter inside", "1a2\n", 100, "", 1},
        {"end of input without line feed", "12", 100, "", 2},
        {"empty input", "", 100, "", 0},
        {"101 digits", hundred + "1\n", 100, "", -1},
        {"very long digit run", std::string(20000, '5') + "\n", 100, "", -1},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        DigitBuffer buffer{};
        Captured run = run_captured(c.input, [&](ByteSource& in, ByteSink&, ByteSink& err) {
            return digits_read_line(in, err, buffer);
        });
        EXPECT_EQ(run.status, c.status);
        // The message has to appear exactly when the status is nonzero.
        EXPECT_EQ(run.err, c.status == 0 ? "" : BAD_INPUT);
        // A failed read leaves the count of digits taken before the bad character: 1 for "1a2", 2
        // for "12" without a line feed. For lines that are too long the count is left open.
        if (c.count >= 0) {
            EXPECT_EQ(g_digit_count, c.count);
        }
        if (c.status == 0) {
            EXPECT_EQ(printed(buffer), c.digits);
        }
    }
}

TEST(DigitsReadLine, CellsHoldTheUnitsFirst) {
    DigitBuffer buffer{};
    Captured run = run_captured(
        "12\n", [&](ByteSource& in, ByteSink&, ByteSink& err) { return digits_read_line(in, err, buffer); });
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(g_digit_count, 2);
    // The last digit read is in cell 0, so the index of a cell is its power of ten: 2 + 1 * 10 =
    // 12.
    EXPECT_EQ(buffer.cells[0], 2);
    EXPECT_EQ(buffer.cells[1], 1);
}

TEST(DigitsReadLine, ConsumesExactlyOneLine) {
    // One source serves all three reads. A read that took too little or too much would spoil the
    // next one, and the last line is empty and must fail.
    std::unique_ptr<MemoryStreams> s = separate_streams("12\n345\n\n");
    DigitBuffer buffer{};
    ASSERT_EQ(digits_read_line(s->in, s->err, buffer), 0);
    EXPECT_EQ(printed(buffer), "12");
    ASSERT_EQ(digits_read_line(s->in, s->err, buffer), 0);
    EXPECT_EQ(printed(buffer), "345");
    EXPECT_EQ(digits_read_line(s->in, s->err, buffer), 100);
    // The message is compared once for all three reads, so the two good ones must have written
    // nothing.
    sink_flush(s->err);
    EXPECT_EQ(s->err_text, BAD_INPUT);
}

struct ParseCase {
    std::string text;
    int status;
    std::string digits;  // as printed back, for status 0
};

// Unlike a line, a string may go on after its digits: "12x" gives 12 and "1\n2" gives 1. It fails
// when no digit comes first or when there are more than 100, even if other text follows them.
TEST(DigitsParse, StringTable) {
    const std::string hundred(100, '9');
    const ParseCase cases[] = {
        {"12", 0, "12"},           {"12x", 0, "12"},      {"007", 0, "007"}, {"0", 0, "0"},
        {"1\n2", 0, "1"},          {hundred, 0, hundred}, {"x12", 100, ""},  {"", 100, ""},
        {"-1", 100, ""},           {" 1", 100, ""},       {"+1", 100, ""},   {hundred + "9", 100, ""},
        {hundred + "9x", 100, ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        DigitBuffer buffer{};
        EXPECT_EQ(digits_parse(c.text.c_str(), buffer), c.status);
        if (c.status == 0) {
            EXPECT_EQ(g_digit_count, static_cast<int>(c.digits.size()));
            EXPECT_EQ(printed(buffer), c.digits);
        }
    }
    DigitBuffer buffer{};
    // A count left from earlier, so that the zero below can only come from the failed parse.
    g_digit_count = 5;
    EXPECT_EQ(digits_parse("x", buffer), 100);
    EXPECT_EQ(g_digit_count, 0);
}

TEST(DigitsPrint, NothingForNoDigits) {
    DigitBuffer buffer{};
    // A nonzero digit in the first cell would be printed if the count were not respected.
    buffer.cells[0] = 4;
    for (int count : {0, -1}) {
        g_digit_count = count;
        EXPECT_EQ(printed(buffer), "");
    }
}

struct DivideCase {
    std::string digits;
    int divisor;
    std::string quotient;  // as printed
    int remainder;
};

// Quotients are printed without leading zeros, even when the dividend had some: "007" / 7 gives
// "1". One digit always stays, so 3 / 4 gives "0".
TEST(DigitsDivide, DivisionTable) {
    const DivideCase cases[] = {
        {"100", 4, "25", 0},
        {"3", 4, "0", 3},
        {"007", 7, "1", 0},
        {"0000", 2, "0", 0},
        {"1000000", 999999, "1", 1},
        {"999999999999", 999999, "1000001", 0},
        {std::string("1") + std::string(99, '0'), 2, std::string("5") + std::string(98, '0'), 0},
        {"0000000000000000000010", 5, "2", 0},
    };
    for (const DivideCase& c : cases) {
        SCOPED_TRACE(c.digits + std::string(" / ") + std::to_string(c.divisor));
        DigitBuffer buffer = parsed(c.digits);
        // The remainder has to be taken first, because the division replaces the number in the
        // buffer by its quotient.
        EXPECT_EQ(digits_mod(buffer, c.divisor), c.remainder);
        digits_divide(buffer, c.divisor);
        EXPECT_EQ(g_digit_count, static_cast<int>(c.quotient.size()));
        EXPECT_EQ(printed(buffer), c.quotient);
    }
}

// With a count of zero the value reads as zero, whatever the cells hold. The division still raises
// the count to 1 without writing the cell, so the 5 put there becomes the number.
TEST(DigitsDivide, NoDigitsBecomeOneCellLeftAlone) {
    DigitBuffer buffer{};
    buffer.cells[0] = 5;
    g_digit_count = 0;
    EXPECT_EQ(digits_mod(buffer, 3), 0);
    EXPECT_EQ(digits_is_zero(buffer), 1);
    digits_divide(buffer, 3);
    EXPECT_EQ(g_digit_count, 1);
    EXPECT_EQ(buffer.cells[0], 5);
}

// quotient * m + remainder gives the number back, and the quotient has no
// leading zero.
TEST(DigitsDivide, QuotientAndRemainderRebuildTheNumber) {
    std::mt19937_64 rng(8);
    for (int i = 0; i < 600; ++i) {
        std::string digits = random_digits(rng, uniform(rng, 1, 100));
        // Every fourth divisor lies close to 999999, the largest used; the others are spread over
        // the whole range from 2.
        int m = static_cast<int>(i % 4 == 0 ? uniform(rng, 999000, 999999) : uniform(rng, 2, 999999));
        DigitBuffer buffer = parsed(digits);
        int remainder = digits_mod(buffer, m);
        ASSERT_GE(remainder, 0);
        ASSERT_LT(remainder, m);
        digits_divide(buffer, m);
        std::string quotient = printed(buffer);
        ASSERT_EQ(static_cast<int>(quotient.size()), g_digit_count);
        ASSERT_TRUE(quotient == "0" || quotient[0] != '0') << quotient;
        // Multiplying and adding on decimal strings checks the result without using the buffer
        // functions under test.
        std::string rebuilt = decimal_add(decimal_multiply(quotient, static_cast<std::uint32_t>(m)),
                                          static_cast<std::uint32_t>(remainder));
        // The rebuilt number has no leading zeros, so they are removed from the input too: "007"
        // becomes "7", and a run of zeros becomes "0".
        std::size_t first = digits.find_first_not_of('0');
        std::string expected = first == std::string::npos ? "0" : digits.substr(first);
        ASSERT_EQ(rebuilt, expected) << digits << " / " << m;
    }
}

// The nonzero digit stands at either end or in between, so a test that looked at one cell only
// would fail.
TEST(DigitsIsZero, ZeroTable) {
    const std::pair<const char*, int> cases[] = {
        {"0", 1}, {"000", 1}, {"0001", 0}, {"1000", 0}, {"007", 0}, {"10", 0},
    };
    for (const auto& [digits, zero] : cases) EXPECT_EQ(digits_is_zero(parsed(digits)), zero) << digits;
}

// The number of digits decides first, leading zeros included: more than seven give 102, so
// "00000001" fails although its value is 1. With up to seven digits the value decides: 1000000
// fits, and 1000001 gives 103.
TEST(DigitsFitCheck, SmallValueTable) {
    const std::pair<const char*, int> cases[] = {
        {"1000000", 0},
        {"1000001", 103},
        {"9999999", 103},
        {"00000001", 102},
        {"0000001", 0},
        {"999999", 0},
        {"0999999", 0},
        {"1", 0},
        {"0", 0},
        {"12345678", 102},
        {"1000000000000000000000000", 102},
    };
    for (const auto& [digits, code] : cases) EXPECT_EQ(digits_fit_check(parsed(digits)), code) << digits;
}

}  // namespace
