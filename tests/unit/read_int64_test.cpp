// Input rules of the 64-bit solver: the "%lld" conversion, the terminating
// 0, and what counts as malformed input.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "factor64/factor64.hpp"
#include "tests/reference/reference.hpp"
#include "tests/unit/support.hpp"

namespace {

// Tests input handling at two levels. The first tests call read_int64 repeatedly on one source and
// check the status of each read, with the value where one was converted. The others run the whole
// solver and check its output, error text and exit status, first against a table of rules and then
// against a scanf-based reference, which also judges random token strings. Sign matters
// differently at the two levels: the reader converts -12 as a normal number, while the solver
// treats a negative value as bad input.
constexpr std::int64_t MAX_I64 = std::numeric_limits<std::int64_t>::max();

struct ReadStep {
    ReadStatus status;
    std::int64_t value;  // checked for ReadStatus::OK only
};

// The steps are successive reads from the same source, so each one starts where the one before
// stopped.
struct ReadCase {
    const char* name;
    std::string input;
    std::vector<ReadStep> steps;
};

TEST(ReadInt64, ConversionTable) {
    // Inputs with a NUL byte pass an explicit length, because a conversion from a plain literal
    // would stop at that byte. The literal is split before the "1" since "\01" would be read as a
    // single octal escape. In "12abc" the number ends at the first letter, which stays unread and
    // makes the next read fail.
    const ReadCase cases[] = {
        {"signs and zeros",
         "  +7 -0 007 -12",
         {{ReadStatus::OK, 7},
          {ReadStatus::OK, 0},
          {ReadStatus::OK, 7},
          {ReadStatus::OK, -12},
          {ReadStatus::END_OF_INPUT, 0}}},
        {"every white space", " \t\n\v\f\r42\r\n", {{ReadStatus::OK, 42}, {ReadStatus::END_OF_INPUT, 0}}},
        {"number then junk", "12abc", {{ReadStatus::OK, 12}, {ReadStatus::NOT_A_NUMBER, 0}}},
        {"empty", "", {{ReadStatus::END_OF_INPUT, 0}}},
        {"white space only", " \n\t\r ", {{ReadStatus::END_OF_INPUT, 0}}},
        {"lone minus", "-", {{ReadStatus::NOT_A_NUMBER, 0}}},
        {"lone plus then space", "+ 1", {{ReadStatus::NOT_A_NUMBER, 0}}},
        {"two signs", "+-1", {{ReadStatus::NOT_A_NUMBER, 0}}},
        {"letter", "x1", {{ReadStatus::NOT_A_NUMBER, 0}}},
        {"NUL byte",
         std::string("\0"
                     "1",
                     2),
         {{ReadStatus::NOT_A_NUMBER, 0}}},
        {"NUL byte after a number",
         std::string("5\0", 2),
         {{ReadStatus::OK, 5}, {ReadStatus::NOT_A_NUMBER, 0}}},
        {"largest value", "9223372036854775807", {{ReadStatus::OK, MAX_I64}}},
        {"largest value with leading zeros",
         "000000000000009223372036854775807",
         {{ReadStatus::OK, MAX_I64}}},
        {"most negative but one", "-9223372036854775807", {{ReadStatus::OK, -MAX_I64}}},
        {"one above the largest", "9223372036854775808", {{ReadStatus::OUT_OF_RANGE, 0}}},
        {"2^64 + 5", "18446744073709551621", {{ReadStatus::OUT_OF_RANGE, 0}}},
        {"ten times the largest", "92233720368547758070", {{ReadStatus::OUT_OF_RANGE, 0}}},
        {"long digit run", std::string(3000, '9'), {{ReadStatus::OUT_OF_RANGE, 0}}},
        {"below the most negative", "-9223372036854775809", {{ReadStatus::OUT_OF_RANGE, 0}}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new source for each case, so nothing left unread carries over into the next one.
        std::unique_ptr<MemoryStreams> s = separate_streams(c.input);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            std::int64_t value = 0;
            ReadStatus status = read_int64(s->in, value);
            // A wrong status ends the whole test, since later reads would start from an unknown
            // position.
            ASSERT_EQ(status, c.steps[i].status) << "read " << i;
            if (status == ReadStatus::OK) {
                EXPECT_EQ(value, c.steps[i].value) << "read " << i;
            }
        }
    }
}

TEST(ReadInt64, NumberAcrossRefillsOfAFileSource) {
    // Digits and white space that straddle the 64 KiB buffer of the source.
    std::string input(STREAM_BUFFER_SIZE - 3, ' ');
    // After 65533 spaces the digits 1, 2 and 3 take the last places of the first 64 KiB, and 4, 5
    // and 6 fall into the next. The tabs outnumber a full buffer, so skipping white space has to
    // carry on through a refill. The final "-0" ends at the end of the file with no newline.
    input += std::string("123456\n") + std::string(STREAM_BUFFER_SIZE + 10, '\t') + "-0";
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(input.data(), 1, input.size(), file), input.size());
    // The source reads through the descriptor and not through stdio, so the buffered bytes must
    // reach the file first and its offset must return to the start.
    std::fflush(file);
    std::rewind(file);
    auto source = std::make_unique<ByteSource>();
    source_from_fd(*source, fileno(file));
    std::int64_t value = 0;
    EXPECT_EQ(read_int64(*source, value), ReadStatus::OK);
    EXPECT_EQ(value, 123456);
    EXPECT_EQ(read_int64(*source, value), ReadStatus::OK);
    // value held 123456 before this read, so the 0 shows that "-0" was converted and stored.
    EXPECT_EQ(value, 0);
    EXPECT_EQ(read_int64(*source, value), ReadStatus::END_OF_INPUT);
    // Closing also ends the descriptor that the source reads from, so it has to come after the
    // last read.
    std::fclose(file);
}

// A status of 0 means that a terminating 0 was reached; 100 stands for bad input, which includes
// input that ends without that 0.
struct SolveCase {
    const char* name;
    std::string input;
    std::vector<std::int64_t> factored;  // values whose lines are written, in order
    int status;
};

// Shared by two tests: one compares the solver with the expectations written here, the other
// compares it with the scanf reference on the same inputs.
std::vector<SolveCase> solve_cases() {
    // Numbers ahead of a fault are still factored: "12abc" writes the lines for 12 and then ends
    // with 100. Once a 0 is converted nothing after it counts, so "0abc" and "0x10 5" succeed with
    // no output. "2.5 0" yields 2 and then fails at the point.
    return {
        {"only 0", "0\n", {}, 0},
        {"1 then 0", "1\n0\n", {1}, 0},
        {"end of input after a number", "6", {6}, 100},
        {"end of input after a line", "6\n", {6}, 100},
        {"negative number", "-4\n0\n", {}, 100},
        {"plus sign", "+7\n0\n", {7}, 0},
        {"minus zero terminates", "5 -0 7", {5}, 0},
        {"plus zero terminates", "5 +0 x", {5}, 0},
        {"leading zeros", "007\n0\n", {7}, 0},
        {"many leading zeros", "00000000000000000000000000042 0", {42}, 0},
        {"number followed by junk", "12abc\n0\n", {12}, 100},
        {"every kind of white space", " \t\n\v\f\r10\r\n\t4\v0", {10, 4}, 0},
        {"several numbers on a line", "2 3 4\n5 0\n", {2, 3, 4, 5}, 0},
        {"lone minus", "3 - 0", {3}, 100},
        {"lone plus at the end", "3 +", {3}, 100},
        {"sign then blank", "+ 5 0", {}, 100},
        {"two signs", "--5 0", {}, 100},
        {"letters", "abc\n", {}, 100},
        {"letter between numbers", "5 x 0", {5}, 100},
        {"NUL byte after a number", std::string("5\0 0\n", 5), {5}, 100},
        {"NUL byte first",
         std::string("\0"
                     "0\n",
                     3),
         {},
         100},
        {"empty input", "", {}, 100},
        {"white space only", " \n\t\r ", {}, 100},
        {"text after the 0 is ignored", "3 0 abc -5 99999999999999999999999", {3}, 0},
        {"junk right after the 0", "0abc", {}, 0},
        {"hexadecimal prefix reads 0", "0x10 5", {}, 0},
        {"exponent notation", "1e5 0", {1}, 100},
        {"decimal point", "2.5 0", {2}, 100},
        {"largest value", "9223372036854775807\n0\n", {MAX_I64}, 0},
        {"largest value with leading zeros", "00009223372036854775807 0", {MAX_I64}, 0},
        {"one above the largest", "5 9223372036854775808 7 0", {5}, 100},
        {"2^64 + 5", "18446744073709551621 0", {}, 100},
        {"20 digits", "4 92233720368547758070 0", {4}, 100},
        {"10^19", "10000000000000000000 0", {}, 100},
        {"long digit run", std::string("9 ") + std::string(5000, '7') + " 0", {9}, 100},
        {"most negative value", "-9223372036854775808 0", {}, 100},
        {"below the most negative", "-9223372036854775809 0", {}, 100},
        {"negative after numbers", "8 9 -1 0", {8, 9}, 100},
        {"long run of white space",
         std::string(200000, ' ') + std::string("3") + std::string(100000, '\n') + "0",
         {3},
         0},
    };
}

TEST(SolveInt64Input, RulesTable) {
    for (const SolveCase& c : solve_cases()) {
        SCOPED_TRACE(c.name);
        std::string expected;
        // Lines already due before a fault stay in the expected output; an error adds to them and
        // does not replace them.
        for (std::int64_t n : c.factored) expected += reference_lines_int64(n);
        Captured run = run_solve_int64(c.input);
        EXPECT_EQ(run.out, expected);
        // The message is expected exactly when the status is not 0, so a good run must leave the
        // error stream empty.
        EXPECT_EQ(run.err, c.status == 0 ? "" : BAD_INPUT);
        EXPECT_EQ(run.status, c.status);
    }
}

TEST(SolveInt64Input, HeaderShowsTheValueAsConverted) {
    Captured run = run_solve_int64("+007\n0\n");
    EXPECT_EQ(run.out, "Prvociselny rozklad cisla 7 je:\n7\n");
}

// Compares all three results of a run. ASSERT_EQ leaves only this function, so the calling loop
// goes on to its next input after a mismatch.
void expect_same_as_scanf_reference(const std::string& input) {
    ReferenceRun expected = reference_solve_int64(input);
    Captured run = run_solve_int64(input);
    ASSERT_EQ(run.out, expected.out) << "input \"" << input << "\"";
    ASSERT_EQ(run.err, expected.err) << "input \"" << input << "\"";
    ASSERT_EQ(run.status, expected.status) << "input \"" << input << "\"";
}

TEST(SolveInt64Input, TableAgreesWithTheScanfReference) {
    for (const SolveCase& c : solve_cases()) {
        SCOPED_TRACE(c.name);
        expect_same_as_scanf_reference(c.input);
    }
}

// Short inputs assembled from numbers, signs, white space and junk.
TEST(SolveInt64Input, RandomTokensAgreeWithTheScanfReference) {
    // A constant seed makes mt19937_64 produce the same sequence on each run, so a failing input
    // can be reproduced.
    std::mt19937_64 rng(6);
    const std::string spaces = " \t\n\r\v\f";
    // A lone sign can join the token after it when no blank follows: "-" and then "5" reads as -5.
    // "\xff" is a negative char where char is signed, so it tests that input is classified as
    // bytes.
    const char* junk[] = {"a", "x", ".", "-", "+", "e", "/", "\x7f", "\xff"};
    // The first digit may be 0, so these strings can have leading zeros or, when short, be a
    // terminating 0 themselves.
    auto digits = [&](std::size_t count) {
        std::string s;
        for (std::size_t i = 0; i < count; ++i) s += static_cast<char>('0' + uniform(rng, 0, 9));
        return s;
    };
    for (int round = 0; round < 400; ++round) {
        std::string input;
        std::size_t tokens = uniform(rng, 1, 8);
        for (std::size_t t = 0; t < tokens; ++t) {
            // Of the 20 kinds, ten give short numbers and three give a plain 0, which lets some
            // inputs end properly. Two give long numbers, and the other five have one kind each.
            std::uint64_t kind = uniform(rng, 0, 19);
            if (kind < 10) {
                input += digits(uniform(rng, 1, 7));
            } else if (kind < 12) {
                // The largest value has 19 digits, so lengths of 18 to 21 fall on both sides of
                // the limit.
                input += digits(uniform(rng, 18, 21));
            } else if (kind == 12) {
                input += uniform(rng, 0, 1) == 0 ? "9223372036854775807" : "9223372036854775808";
            } else if (kind == 13) {
                // Up to 21 characters, yet the value may still fit. Deciding overflow by the
                // length of the text would fail here.
                input += std::string("00") + digits(uniform(rng, 1, 19));
            } else if (kind == 14) {
                input += std::string(uniform(rng, 0, 1) == 0 ? "+" : "-") + digits(uniform(rng, 1, 3));
            } else if (kind == 15) {
                input += junk[uniform(rng, 0, std::size(junk) - 1)];
            } else if (kind == 16) {
                // Appended as a char, so the byte becomes part of the string; a literal "\0" would
                // add nothing.
                input += '\0';
            } else {
                input += "0";
            }
            // With no blank between them tokens merge: "12" followed by "0" becomes the number
            // 120, and a number followed by a letter becomes a number with junk behind it.
            std::size_t blanks = uniform(rng, 0, 2);
            for (std::size_t b = 0; b < blanks; ++b) input += spaces[uniform(rng, 0, spaces.size() - 1)];
        }
        expect_same_as_scanf_reference(input);
    }
}

}  // namespace
