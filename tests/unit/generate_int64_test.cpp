// The 64-bit instance generator: the draws of the plain algorithm, and
// instances that the solver factors completely.
#include <gtest/gtest.h>

#include <cstdlib>

#include "factor64/factor64.hpp"
#include "tests/reference/reference.hpp"
#include "tests/unit/support.hpp"

namespace {

// Seeds the C library's rand and collects one generated instance as text, which the tests compare
// with the reference generator or feed to the solver. The seed has to be set before generate_int64
// is called, because the draws come from the state rand shares across the process. The text is
// returned after the sink is flushed. One test leaves this helper aside and calls the generator
// twice after a single srand, to show that the state carries over.
std::string generate_after_srand(unsigned seed) {
    std::string text;
    ByteSink out;
    sink_to_memory(out, text);
    std::srand(seed);
    EXPECT_EQ(generate_int64(out), 0);
    sink_flush(out);
    return text;
}

TEST(GenerateInt64, SameDrawsAsThePlainAlgorithm) {
    for (unsigned seed = 0; seed < 300; ++seed)
        ASSERT_EQ(generate_after_srand(seed), reference_generate_int64(seed)) << "seed " << seed;
    // Seeds at the edges of the unsigned range: 2^32-1, and the two values on either side of the
    // point where bit 31 becomes set.
    for (unsigned seed : {4294967295u, 2147483647u, 2147483648u, 123456789u})
        ASSERT_EQ(generate_after_srand(seed), reference_generate_int64(seed)) << "seed " << seed;
}

TEST(GenerateInt64, InstancesAreValidInputThatFactorsCompletely) {
    // Gathered over the 300 seeds, these show that both extreme lengths do occur; the bounds
    // inside the loop alone would also hold for a generator stuck at one length.
    bool seen_shortest = false, seen_longest = false;
    for (unsigned seed = 1000; seed < 1300; ++seed) {
        SCOPED_TRACE(std::string("seed ") + std::to_string(seed));
        std::string instance = generate_after_srand(seed);
        std::vector<std::string> lines = split_lines(instance);
        // One to fifteen numbers plus the closing "0" line.
        ASSERT_GE(lines.size(), 2u);
        ASSERT_LE(lines.size(), 16u);
        seen_shortest |= lines.size() == 2;
        seen_longest |= lines.size() == 16;
        ASSERT_EQ(instance.back(), '\n');
        ASSERT_EQ(lines.back(), "0");
        // The bound leaves out the last line, the terminating 0, which would fail the check on
        // leading zeros.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            const std::string& line = lines[i];
            ASSERT_FALSE(line.empty());
            ASSERT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
            ASSERT_NE(line[0], '0') << line;
            long long value = std::stoll(line);
            // 2 to 6 primes: at least 2 * 2, and the growth stops above 731233
            // with a last factor of at most 220063.
            ASSERT_GE(value, 4);
            ASSERT_LE(value, 731233ll * 220063);
        }
        Captured solved = run_solve_int64(instance);
        ASSERT_EQ(solved.status, 0);
        ASSERT_EQ(solved.err, "");
        std::vector<std::string> out = split_lines(solved.out);
        // Each number yields two lines, so number i has its header at 2 * i and its factor line at
        // 2 * i + 1. The 0 yields none.
        ASSERT_EQ(out.size(), 2 * (lines.size() - 1));
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            // Complete, and of 2 to 6 prime factors counted with exponents.
            ASSERT_TRUE(is_complete_factorization(lines[i], out[2 * i + 1]))
                << factor_line_fault(lines[i], out[2 * i + 1]);
            FactorLine parsed;
            ASSERT_TRUE(parse_factor_line(out[2 * i + 1], parsed));
            // Exponents count in full: "2^2 x 3" stands for three prime factors.
            EXPECT_GE(prime_factor_count(parsed), 2) << out[2 * i + 1];
            EXPECT_LE(prime_factor_count(parsed), 6) << out[2 * i + 1];
        }
    }
    EXPECT_TRUE(seen_shortest);
    EXPECT_TRUE(seen_longest);
}

TEST(GenerateInt64, DrawsContinueFromTheCallersSeed) {
    // The routine never seeds: a second call continues the sequence.
    std::srand(99);
    std::string first, second;
    ByteSink out_first, out_second;
    // Each sink has its own text, so the two outputs can be compared after both calls.
    sink_to_memory(out_first, first);
    sink_to_memory(out_second, second);
    generate_int64(out_first);
    generate_int64(out_second);
    sink_flush(out_first);
    sink_flush(out_second);
    EXPECT_EQ(first, reference_generate_int64(99));
    // A reseed inside the generator would make both calls produce the same text.
    EXPECT_NE(second, first);
}

}  // namespace
