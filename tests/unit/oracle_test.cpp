// The test oracle itself: its primality test against trial division and
// known pseudoprimes, its decimal numbers, and its verdict on right and
// wrong factor lines.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "tests/reference/oracle.hpp"
#include "tests/unit/support.hpp"

namespace {

// Checks the helpers that the other tests take as their measure of truth. This function is the
// simplest of them and serves as the base: the sieve is sampled against it, and plain_is_prime is
// compared with the sieve below 10^6 and with this function above. The decimal helpers are checked
// on results that can be worked out by hand. Last come the factor line checks, which take the
// number as text and report a fault as a non-empty string.
bool prime_by_trial_division(std::uint64_t n) {
    if (n < 2) return false;
    // A composite n has a divisor no larger than its square root, so the loop can stop there. The
    // bound includes equality, so 4 is caught by d = 2. Callers stay near 10^12 or below, which
    // means about 10^6 steps at most and a d * d far from overflow.
    for (std::uint64_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

TEST(OraclePrimes, TheSieveHoldsThePrimesBelowOneMillion) {
    const std::vector<int>& primes = reference_primes();
    ASSERT_EQ(primes.size(), 78498u);
    EXPECT_EQ(primes.front(), 2);
    EXPECT_EQ(primes.back(), 999983);
    // A stride of 97 samples 810 of the 78498 primes.
    for (std::size_t i = 0; i < primes.size(); i += 97)
        EXPECT_TRUE(prime_by_trial_division(static_cast<std::uint64_t>(primes[i]))) << primes[i];
    EXPECT_TRUE(is_small_prime(999983));
    // 1000003 is prime but lies beyond the sieve: is_small_prime asks for a prime below the limit,
    // not for primality as such. 999981 is a multiple of 3.
    EXPECT_FALSE(is_small_prime(1000003));
    EXPECT_FALSE(is_small_prime(1));
    EXPECT_FALSE(is_small_prime(999981));
}

TEST(OraclePrimes, MillerRabinAgreesWithTrialDivision) {
    const std::vector<int>& primes = reference_primes();
    std::vector<char> prime(SMALL_PRIME_LIMIT, 0);
    for (int p : primes) prime[static_cast<std::size_t>(p)] = 1;
    // Starts at 0, so 0 and 1 are covered too; both must come out as not prime.
    for (std::uint64_t n = 0; n < prime.size(); ++n) ASSERT_EQ(plain_is_prime(n), prime[n] == 1) << n;
    // Windows up to 10^12, where trial division is still quick.
    for (std::uint64_t centre :
         {std::uint64_t{1} << 32, std::uint64_t{1000000000000}, std::uint64_t{299210837}})
        for (std::uint64_t n = centre - 300; n < centre + 300; ++n)
            ASSERT_EQ(plain_is_prime(n), prime_by_trial_division(n)) << n;
    std::mt19937_64 rng(31);
    for (int i = 0; i < 3000; ++i) {
        std::uint64_t n = uniform(rng, 1000000, 1000000000000);
        ASSERT_EQ(plain_is_prime(n), prime_by_trial_division(n)) << n;
    }
}

TEST(OraclePrimes, KnownPrimesAndPseudoprimes) {
    constexpr std::uint64_t MAX_U64 = std::numeric_limits<std::uint64_t>::max();
    // 28178 is 2 * 73 * 193, so as a base it is 0 modulo 73 and modulo 193. A Miller-Rabin test
    // must not take that as proof that these primes are composite. The last entry, 2^64 - 59, is
    // the largest prime in 64 bits.
    const std::uint64_t primes[] = {
        73,
        193,
        407521,
        299210837,
        4294967291,
        (std::uint64_t{1} << 61) - 1,
        (std::uint64_t{1} << 63) - 25,
        MAX_U64 - 58,
    };
    for (std::uint64_t n : primes) EXPECT_TRUE(plain_is_prime(n)) << n;
    const std::uint64_t composites[] = {
        14089,                  // 73 * 193, a divisor of the base 28178
        3215031751,             // strong pseudoprime to the bases 2, 3, 5 and 7
        3825123056546413051,    // strong pseudoprime to every prime base up to 37
        2152302898747,          // strong pseudoprime to the bases 2 to 11
        18446744066047760377u,  // strong pseudoprime to 2 near 2^64
        4294967291ull * 4294967279ull,
        MAX_U64,
    };
    for (std::uint64_t n : composites) EXPECT_FALSE(plain_is_prime(n)) << n;
    EXPECT_EQ(next_prime(1000000), 1000003u);
    // The search includes its starting point, so a prime is returned unchanged.
    EXPECT_EQ(next_prime(999983), 999983u);
}

TEST(OracleDecimal, ArithmeticOnDecimalText) {
    EXPECT_EQ(decimal_power(2, 64), "18446744073709551616");
    EXPECT_EQ(decimal_power(10, 30), "1" + std::string(30, '0'));
    EXPECT_EQ(decimal_multiply("999999999999999999", 999983), "999982999999999999000017");
    // Results come back without leading zeros, and zero is the single digit "0".
    EXPECT_EQ(decimal_multiply("000123", 1), "123");
    EXPECT_EQ(decimal_multiply("5", 0), "0");
    // The carry runs through all nine digits and adds a tenth.
    EXPECT_EQ(decimal_add("999999999", 1), "1000000000");
    EXPECT_EQ(decimal_add("0", 0), "0");
    Natural n = natural_from_decimal(decimal_multiply(decimal_power(10, 40), 1000003));
    EXPECT_EQ(natural_remainder(n, 1000003), 0u);
    // 10 is 3 modulo 7 and 10^6 is 1, so 10^40 equals 3^4 = 81, which leaves 4. 1000003 is 999999
    // + 4, also 4, and 4 * 4 = 16 leaves 2.
    EXPECT_EQ(natural_remainder(n, 7), 2u);  // 10^40 and 1000003 are both 4 modulo 7
    // Divides n in place, so the next line reads the quotient from the same object.
    natural_divide(n, 1000003);
    EXPECT_EQ(natural_to_decimal(n), decimal_power(10, 40));
    // Zero is represented by an empty limb list, however many zeros the text has.
    EXPECT_TRUE(natural_from_decimal("000").limbs.empty());
}

TEST(OracleDecimal, SmallPrimeFactorsAndTheRest) {
    // Primes are listed in ascending order and repeated by multiplicity, and rest is what remains
    // as decimal text, "1" when nothing does.
    SmallFactors f = small_prime_factors("2000006");
    EXPECT_EQ(f.primes, (std::vector<int>{2}));
    EXPECT_EQ(f.rest, "1000003");
    f = small_prime_factors(decimal_multiply(decimal_power(999983, 3), 12));
    EXPECT_EQ(f.primes, (std::vector<int>{2, 2, 3, 999983, 999983, 999983}));
    EXPECT_EQ(f.rest, "1");
    f = small_prime_factors("1");
    EXPECT_TRUE(f.primes.empty());
    EXPECT_EQ(f.rest, "1");
}

// The number is kept as text because its leading zeros can matter to the verdict.
struct LineCase {
    const char* number;
    const char* line;
    bool right;
};

TEST(OracleFactorLine, RightAndWrongLines) {
    const std::string big = decimal_power(10, 29);
    // When no small prime divides the number, its text is repeated as given, zeros included:
    // "01000003" needs "1 x 01000003", and "01" needs "1 x 01". Once a small prime divides, the
    // zeros vanish, as in "007" with "7". Factors must ascend, carry no exponent of 1 and not
    // repeat. In the two cases near the end, 1009003027 is 1009 * 1000003, so it may not stand as
    // a remainder.
    const LineCase cases[] = {
        {"1", "1", true},
        {"10", "2 x 5", true},
        {"12", "2^2 x 3", true},
        {"360", "2^3 x 3^2 x 5", true},
        {"999983", "999983", true},
        {"1000003", "1 x 1000003", true},
        {"2000006", "21 x 1000003", true},
        {"9223372036854775807", "7^2 x 73 x 127 x 337 x 92737 x 649657", true},
        {"01", "1 x 01", true},
        {"0001", "1 x 0001", true},
        {"007", "7", true},
        {"01000003", "1 x 01000003", true},
        {"6000018", "2 x 31 x 1000003", true},
        {"1000006000009", "1 x 1000006000009", true},
        // wrong
        {"1", "1 x 1", false},
        {"01", "1", false},
        {"01000003", "1 x 1000003", false},
        {"10", "5 x 2", false},
        {"10", "2 x 5 ", false},
        {"10", "2x5", false},
        {"10", "2 x 5 x 1", false},
        {"12", "2 x 2 x 3", false},
        {"12", "2^2 x 3^1", false},
        {"12", "4 x 3", false},
        {"12", "02^2 x 3", false},
        {"12", "2^02 x 3", false},
        {"12", "2^2 x 3\n", false},
        {"12", "2^2", false},
        {"12", "2^3 x 3", false},
        {"2000006", "2 x 1000003", false},
        {"2000006", "2 x 1 x 1000003", false},
        {"2000006", "21 x 01000003", false},
        {"1000003", "1000003", false},
        {"1000003", "", false},
        // what is left has a factor below 1,000,000
        {"1009003027", "1 x 1009003027", false},
        {"2018006054", "21 x 1009003027", false},
        {"0", "1", false},
        {"12a", "2^2 x 3", false},
    };
    for (const LineCase& c : cases) {
        const std::string fault = factor_line_fault(c.number, c.line);
        // An empty fault means the line was accepted; otherwise the text gives the reason and is
        // printed with the failure.
        EXPECT_EQ(fault.empty(), c.right) << c.number << ": '" << c.line << "' " << fault;
    }
    EXPECT_EQ(factor_line_fault(big, "2^29 x 5^29"), "");
    EXPECT_EQ(factor_line_fault(std::uint64_t{360}, "2^3 x 3^2 x 5"), "");
    // The line itself is well formed, but the factor 1000003 is not accounted for.
    EXPECT_NE(factor_line_fault(decimal_multiply(big, 1000003), "2^29 x 5^29"), "");
}

TEST(OracleFactorLine, CompleteFactorizationsHaveNoRemainder) {
    EXPECT_TRUE(is_complete_factorization("360", "2^3 x 3^2 x 5"));
    EXPECT_TRUE(is_complete_factorization("1", "1"));
    // This line is the correct one for 2000006, yet it leaves the remainder 1000003, so it does
    // not count as complete.
    EXPECT_FALSE(is_complete_factorization("2000006", "21 x 1000003"));
    EXPECT_FALSE(is_complete_factorization("360", "2^3 x 3^2 x 7"));
    FactorLine parsed;
    // "51 x 1000003" parses as the prime 5 followed by the remainder part "1 x 1000003". The count
    // is 3 + 2 + 1 = 6 and leaves the remainder out.
    ASSERT_TRUE(parse_factor_line("2^3 x 3^2 x 51 x 1000003", parsed));
    EXPECT_EQ(prime_factor_count(parsed), 6);
    EXPECT_EQ(parsed.remainder, "1000003");
    EXPECT_EQ(format_factor_line(parsed), "2^3 x 3^2 x 51 x 1000003");
}

}  // namespace
