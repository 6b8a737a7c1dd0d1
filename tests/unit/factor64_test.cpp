// Factor lines of the 64-bit solver: fixed examples, and the fast
// factorization pinned to the plain trial division over many kinds of value.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "factor64/factor64.hpp"
#include "tests/reference/reference.hpp"
#include "tests/unit/support.hpp"

namespace {

// Values are gathered into batches and sent through the solver as text, and the output is compared
// with that of a slower reference, header and factor line together. The random tests seed their
// generator with a constant, so a failing value comes up again on the next run. Draws and products
// are bounded so that the result stays within 1 to 2^63-1, the range of the signed type handed to
// expect_agrees. The last test works one level lower: it calls factor_int64 with a chosen kernel
// and compares the bare factor line.
constexpr std::int64_t MAX_I64 = std::numeric_limits<std::int64_t>::max();

struct FactorCase {
    std::int64_t value;
    const char* line;
};

// A part without a prime factor below 10^6 is written as "1 x N", directly after the last small
// factor and with no separator. So 2000006 = 2 * 1000003 gives "2" followed by "1 x 1000003",
// which reads "21 x 1000003". That part is not split further: 1000003 squared stays 1000006000009.
TEST(Factor64, ExampleFactorLines) {
    const FactorCase cases[] = {
        {1, "1"},
        {2, "2"},
        {4, "2^2"},
        {10, "2 x 5"},
        {12, "2^2 x 3"},
        {360, "2^3 x 3^2 x 5"},
        {999983, "999983"},
        {1000003, "1 x 1000003"},
        {2000006, "21 x 1000003"},
        {999983ll * 999983, "999983^2"},
        {999983ll * 1000003, "9999831 x 1000003"},
        {1000003ll * 1000003, "1 x 1000006000009"},
        {999979ll * 999983, "999979 x 999983"},
        {999983ll * 999983 * 999983, "999983^3"},
        {999983ll * 999983 * 1000003, "999983^21 x 1000003"},
        {std::int64_t{1} << 62, "2^62"},
        {4052555153018976267, "3^39"},
        {MAX_I64, "7^2 x 73 x 127 x 337 x 92737 x 649657"},
        {9223372036854775783, "1 x 9223372036854775783"},  // the largest prime below 2^63
    };
    for (const FactorCase& c : cases)
        EXPECT_EQ(solve_int64_lines(c.value), HEADER + std::to_string(c.value) + " je:\n" + c.line + "\n");
}

// The closing 0 ends the run with status 0 and gets no header or factor line of its own.
TEST(Factor64, WholeRunOfTwoNumbers) {
    Captured run = run_solve_int64("10\n4\n0\n");
    EXPECT_EQ(run.out,
              "Prvociselny rozklad cisla 10 je:\n2 x 5\n"
              "Prvociselny rozklad cisla 4 je:\n2^2\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
}

// ASSERT_EQ returns from this helper only, so the first mismatch ends its batch while the calling
// test goes on to the next one. The trace puts the batch name into the failure message.
void expect_agrees(const std::vector<std::int64_t>& values, const char* kind) {
    SCOPED_TRACE(kind);
    for (std::int64_t n : values) ASSERT_EQ(solve_int64_lines(n), reference_lines_int64(n)) << "value " << n;
}

// The value survives the cast only up to 2^63-1; anything larger would turn negative, so callers
// bound n first.
std::int64_t as_value(std::uint64_t n) { return static_cast<std::int64_t>(n); }

TEST(Factor64, AgreesWithTrialDivisionOnUniformValues) {
    std::mt19937_64 rng(1);
    std::vector<std::int64_t> values;
    for (int i = 0; i < 800; ++i) values.push_back(as_value(uniform(rng, 1, MAX_I64)));
    expect_agrees(values, "uniform over [1, 2^63-1]");
    // Uniform bit length, so that small and middle values come up as often.
    values.clear();
    for (int i = 0; i < 800; ++i) {
        // A width of 1 yields just the value 1, and a width of 63 yields 2^62 to 2^63-1. Both
        // shifts stay below 64, as they must for a 64-bit operand.
        int bits = static_cast<int>(uniform(rng, 1, 63));
        values.push_back(
            as_value(uniform(rng, std::uint64_t{1} << (bits - 1), (std::uint64_t{1} << bits) - 1)));
    }
    expect_agrees(values, "uniform bit length");
}

TEST(Factor64, AgreesWithTrialDivisionOnPrimesAndTheirMultiples) {
    std::mt19937_64 rng(2);
    std::vector<std::int64_t> values;
    // next_prime moves up from the draw. Stopping the draws 2000 short of 2^63 leaves room for
    // that step, since 2^63-25 is itself prime.
    for (int i = 0; i < 200; ++i)
        values.push_back(
            as_value(next_prime(uniform(rng, std::uint64_t{1} << 62, (std::uint64_t{1} << 63) - 2000))));
    expect_agrees(values, "primes between 2^62 and 2^63");
    values.clear();
    // A large prime times small primes: the walk must stop at the right place.
    for (int i = 0; i < 200; ++i) {
        std::uint64_t n = next_prime(uniform(rng, 1000000, 1u << 31));
        for (;;) {
            // Indices 0 to 200 pick from the first 201 primes, 2 to 1229.
            auto p = static_cast<std::uint64_t>(reference_primes()[uniform(rng, 0, 200)]);
            // With integer division, n > MAX_I64 / p holds exactly when n * p would exceed
            // MAX_I64, so the test comes before the multiplication. The first prime that does not
            // fit ends the product.
            if (n > static_cast<std::uint64_t>(MAX_I64) / p) break;
            n *= p;
        }
        values.push_back(as_value(n));
    }
    expect_agrees(values, "a prime above 10^6 times small primes");
}

TEST(Factor64, AgreesWithTrialDivisionOnProductsOfTwoLargePrimes) {
    std::mt19937_64 rng(3);
    std::vector<std::int64_t> values;
    for (int i = 0; i < 300; ++i) {
        // The limits keep both ranges below non-empty. At 20 bits the top for p is 1048576, still
        // above 10^6; at 42 bits the top for q is about 2^21 - 1000 = 2096152.
        int bits = static_cast<int>(uniform(rng, 20, 42));
        std::uint64_t p = next_prime(uniform(rng, 1000000, std::uint64_t{1} << bits));
        // The 1000 taken off leaves room for next_prime to move up from the draw; a product that
        // still passes 2^63-1 is skipped on the next line.
        std::uint64_t q = next_prime(uniform(rng, 1000000, (std::uint64_t{1} << 63) / p - 1000));
        if (p * q > static_cast<std::uint64_t>(MAX_I64)) continue;
        values.push_back(as_value(p * q));
    }
    // Squares of primes above 10^6, and the largest ones below 2^63.
    for (std::uint64_t p : {1000003ull, 1000033ull, 2147483647ull, 3037000493ull})
        values.push_back(as_value(p * p));
    expect_agrees(values, "products of two primes above 10^6");
}

TEST(Factor64, AgreesWithTrialDivisionOnProductsOfSmallPrimes) {
    std::mt19937_64 rng(4);
    const std::vector<int>& primes = reference_primes();
    std::vector<std::int64_t> values;
    for (int i = 0; i < 300; ++i) {
        // A few distinct primes, some tiny (high exponents), some near 10^6.
        std::uint64_t n = 1;
        for (;;) {
            // Three mixes take turns: the primes 2 to 13 for high exponents, the primes up to 283,
            // and the whole list.
            std::size_t index = i % 3 == 0   ? uniform(rng, 0, 5)
                                : i % 3 == 1 ? uniform(rng, 0, 60)
                                             : uniform(rng, 0, primes.size() - 1);
            auto p = static_cast<std::uint64_t>(primes[index]);
            if (n > static_cast<std::uint64_t>(MAX_I64) / p) break;
            n *= p;
        }
        values.push_back(as_value(n));
    }
    for (int e = 1; e <= 62; ++e) values.push_back(std::int64_t{1} << e);
    // Pushes p, p^2 and so on up to the highest power that fits. The loop stores n before
    // multiplying, so the last power is left for the push after it. For 999983 the values are its
    // first, second and third powers.
    for (std::int64_t p : {3, 5, 7, 999983}) {
        std::int64_t n = p;
        while (n <= MAX_I64 / p) {
            values.push_back(n);
            n *= p;
        }
        values.push_back(n);
    }
    expect_agrees(values, "products of small primes");
}

// 999983 is the last prime in the table and 1000003 the next prime after it, so these values fall
// on both sides of the point where a factor stops being listed and becomes part of the remainder.
TEST(Factor64, AgreesWithTrialDivisionAroundTheEndOfTheTable) {
    std::mt19937_64 rng(5);
    std::vector<std::int64_t> values = {
        1,
        2,
        3,
        999979,
        999983,
        999984,
        999999,
        1000000,
        1000003,
        2000006,
        999983ll * 999983,
        999983ll * 1000003,
        999983ll * 2,
        1000003ll * 2 * 3 * 5 * 7,
        1000003ll * 999983 * 999979,
        std::int64_t{1} << 62,
        MAX_I64,
        MAX_I64 - 1,
        9223372036854775783,
    };
    for (std::int64_t edge : {999983ll, 1000003ll, 999983ll * 999983, 999983ll * 1000003}) {
        for (int i = 0; i < 40; ++i) {
            // Bounding k by MAX_I64 / edge keeps edge * k in range while edge stays a divisor.
            std::int64_t k = as_value(uniform(rng, 1, static_cast<std::uint64_t>(MAX_I64 / edge)));
            values.push_back(edge * k);
        }
    }
    // Carmichael numbers (6k+1)(12k+1)(18k+1) with a factor below and above 10^6.
    for (std::int64_t k_from : {140000, 175000}) {
        int found = 0;
        // From k = 140000 the smallest factor starts at 840001, from 175000 at 1050001. The cap of
        // 190000 keeps the product, about 1296 * k^3, near 8.89 * 10^18 and so below 2^63.
        for (std::int64_t k = k_from; found < 8 && k < 190000; ++k) {
            // b is 12k+1 and c is 18k+1, both derived from a = 6k+1. With k = 1 they are 7, 13 and
            // 19, whose product is 1729.
            auto a = static_cast<std::uint64_t>(6 * k + 1), b = 2 * a - 1, c = 3 * a - 2;
            if (plain_is_prime(a) && plain_is_prime(b) && plain_is_prime(c)) {
                values.push_back(as_value(a * b * c));
                ++found;
            }
        }
        // Makes the test fail if the search runs out of k early, instead of passing with fewer
        // numbers.
        EXPECT_EQ(found, 8);
    }
    expect_agrees(values, "around 10^6");
}

// The factor line of factor_int64 with the given kernel.
std::string factor_line(TrialKernel kernel, std::uint64_t n) {
    PrimeTable table;
    build_prime_table(table);
    Factorization result;
    factor_int64(table, n, result, kernel);
    std::string text;
    ByteSink sink;
    sink_to_memory(sink, text);
    write_factor_line(sink, result);
    // The text is returned only after the flush, so that it holds the complete line.
    sink_flush(sink);
    return text;
}

// Cuts everything up to the first newline, which is the header, and keeps the newline after the
// factors: 10 gives "2 x 5\n". That matches what factor_line returns.
std::string reference_factor_line(std::int64_t n) {
    std::string lines = reference_lines_int64(n);
    return lines.substr(lines.find('\n') + 1);
}

// Every trial division kernel this processor runs finds a divisor at every
// position of the prime list (so at every place within a block of primes).
TEST(Factor64, EveryKernelFindsEveryPrime) {
    std::vector<TrialKernel> kernels = {TrialKernel::PORTABLE};
    // Added only when it differs from the portable kernel, so that no kernel runs twice.
    if (best_trial_kernel() != TrialKernel::PORTABLE) kernels.push_back(best_trial_kernel());
    const std::vector<int>& primes = reference_primes();
    std::mt19937_64 rng(13);
    std::vector<std::uint64_t> values;
    // Starts at index 1, so p is an odd prime. The random step of 1 to 41 keeps the positions from
    // following a fixed stride that would hit the same place in each block.
    for (std::size_t i = 1; i < primes.size(); i += 1 + uniform(rng, 0, 40)) {
        auto p = static_cast<std::uint64_t>(primes[i]);
        auto a = static_cast<std::uint64_t>(primes[uniform(rng, 0, primes.size() - 1)]);
        auto b = static_cast<std::uint64_t>(primes[uniform(rng, 0, primes.size() - 1)]);
        // Three primes below 10^6 multiply to less than 10^18, so no overflow check is needed.
        values.push_back(p * a * b);
        // A repeated prime together with a remainder above 10^6. At most this is about 999983^2 *
        // 9000011, roughly 9.0 * 10^18, which is still below 2^63.
        if (i % 10 == 1) values.push_back(p * p * next_prime(uniform(rng, 1000000, 9000000)));
    }
    for (std::uint64_t n : values) {
        std::string expected = reference_factor_line(as_value(n));
        for (TrialKernel kernel : kernels)
            ASSERT_EQ(factor_line(kernel, n), expected)
                << "value " << n << ", kernel " << static_cast<int>(kernel);
    }
}

}  // namespace
