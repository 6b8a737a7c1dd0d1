// The table of primes below 1,000,000 and the primality test.
#include <gtest/gtest.h>

#include <limits>
#include <random>

#include "factor64/factor64.hpp"
#include "tests/reference/reference.hpp"
#include "tests/unit/support.hpp"

namespace {

constexpr std::uint64_t TWO_62 = std::uint64_t{1} << 62;
constexpr std::uint64_t TWO_63 = std::uint64_t{1} << 63;
constexpr std::uint64_t MAX_U64 = std::numeric_limits<std::uint64_t>::max();

TEST(PrimeTable, HoldsExactlyThePrimesBelowOneMillion) {
    PrimeTable table;
    build_prime_table(table);
    ASSERT_EQ(table.count, 78498);
    ASSERT_EQ(table.count, PRIME_COUNT);
    ASSERT_LE(table.count, PRIME_CAPACITY);
    EXPECT_EQ(table.primes[0], 2u);
    EXPECT_EQ(table.primes[table.count - 1], 999983u);
    const std::vector<int>& expected = reference_primes();
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(table.count));
    for (int i = 0; i < table.count; ++i)
        ASSERT_EQ(table.primes[i], static_cast<std::uint32_t>(expected[static_cast<std::size_t>(i)]))
            << "index " << i;
}

TEST(PrimeTable, EveryOddPrimeHasItsInverseModuloTwoToThe64) {
    PrimeTable table;
    build_prime_table(table);
    for (int i = 1; i < table.count; ++i)
        ASSERT_EQ(table.inverses[i] * table.primes[i], 1u) << "prime " << table.primes[i];
}

// The primality test of the product, against the sieve and the oracle.
TEST(IsPrimeU64, AgreesWithTheTableBelowOneMillion) {
    std::vector<char> prime(1000000, 0);
    for (int p : reference_primes()) prime[static_cast<std::size_t>(p)] = 1;
    for (std::uint64_t n = 0; n < prime.size(); ++n) ASSERT_EQ(is_prime_u64(n), prime[n] == 1) << n;
}

// Values that fool weaker tests: squares of primes, Carmichael numbers,
// strong pseudoprimes to several bases, and the ends of the 64-bit range.
TEST(IsPrimeU64, EdgeValuesAgreeWithThePlainCheck) {
    const std::uint64_t values[] = {
        // squares of primes, among them the squares of the Wieferich primes,
        // which are strong pseudoprimes to base 2
        1194649,
        12327121,
        1194649ull * 12327121,
        1681,
        999983ull * 999983,
        1000003ull * 1000003,
        2147483647ull * 2147483647,
        3037000493ull * 3037000493,
        4294967291ull * 4294967291,
        4294967279ull * 4294967291,
        // Carmichael numbers
        561,
        1105,
        1729,
        2465,
        2821,
        6601,
        8911,
        41041,
        825265,
        321197185,
        5394826801,
        232250619601,
        9746347772161,
        1436697831295441,
        60977817398996785,
        7156857700403137441,
        // strong pseudoprimes to base 2, to 2 and 3, to 2, 3, 5, ..., to every prime base up to 31
        2047,
        3277,
        4033,
        4681,
        8321,
        1373653,
        25326001,
        3215031751,
        2152302898747,
        3474749660383,
        341550071728321,
        3825123056546413051,
        // strong pseudoprimes to 2, 7 and 61, to 2 and 3, and to 2 just below 2^64
        4759123141,
        1122004669633,
        18446744066047760377u,
        // primes and composites at the ends of the ranges
        TWO_62 - 57,
        TWO_62 + 135,
        TWO_63 - 25,
        TWO_63 - 1,
        TWO_63,
        TWO_63 + 29,
        MAX_U64 - 58,
        MAX_U64 - 1,
        MAX_U64,
        2305843009213693951,  // 2^61 - 1
        // composites of primes at and just beyond the end of a short trial division
        41ull * 43,
        37ull * 37,
        41ull * 43 * 47 * 4294967291,
        43ull * 4294967291,
    };
    for (std::uint64_t n : values) EXPECT_EQ(is_prime_u64(n), plain_is_prime(n)) << n;
    EXPECT_TRUE(is_prime_u64(TWO_63 - 25));
    EXPECT_TRUE(is_prime_u64(MAX_U64 - 58));
    EXPECT_FALSE(is_prime_u64(3825123056546413051));
}

// (6k+1)(12k+1)(18k+1) is a Carmichael number when all three are prime.
std::vector<std::uint64_t> chernick_numbers(std::uint64_t k_from, std::uint64_t k_to, std::size_t wanted) {
    std::vector<std::uint64_t> found;
    for (std::uint64_t k = k_from; k < k_to && found.size() < wanted; ++k)
        if (plain_is_prime(6 * k + 1) && plain_is_prime(12 * k + 1) && plain_is_prime(18 * k + 1))
            found.push_back((6 * k + 1) * (12 * k + 1) * (18 * k + 1));
    return found;
}

TEST(IsPrimeU64, LargeCarmichaelNumbersAreComposite) {
    // k near 150,000 gives values near 2^62, near 240,000 values near 2^64.
    for (std::uint64_t k_from : {150000ull, 190000ull, 235000ull}) {
        std::vector<std::uint64_t> numbers = chernick_numbers(k_from, k_from + 5000, 4);
        ASSERT_FALSE(numbers.empty());
        for (std::uint64_t n : numbers) EXPECT_FALSE(is_prime_u64(n)) << n;
    }
}

TEST(IsPrimeU64, WindowsNearPowersOfTwoAgreeWithThePlainCheck) {
    for (std::uint64_t centre : {TWO_62, TWO_63, std::uint64_t{1} << 32, std::uint64_t{1} << 40}) {
        for (std::uint64_t n = centre - 1500; n < centre + 1500; ++n)
            ASSERT_EQ(is_prime_u64(n), plain_is_prime(n)) << n;
    }
    for (std::uint64_t n = MAX_U64 - 3000; n != 0; ++n) ASSERT_EQ(is_prime_u64(n), plain_is_prime(n)) << n;
}

TEST(IsPrimeU64, RandomValuesAndSemiprimesAgreeWithThePlainCheck) {
    std::mt19937_64 rng(20220212);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t n = rng() | 1;
        ASSERT_EQ(is_prime_u64(n), plain_is_prime(n)) << n;
    }
    // Products of two primes of about the same size are the hard composites.
    for (int i = 0; i < 2000; ++i) {
        std::uint64_t p = next_prime(uniform(rng, 1000, 4294967000u));
        std::uint64_t q = next_prime(uniform(rng, 1000, MAX_U64 / p - 1000));
        ASSERT_FALSE(is_prime_u64(p * q)) << p << " * " << q;
        ASSERT_TRUE(is_prime_u64(q)) << q;
    }
}

TEST(IntegerSquareRoot, EdgesAndRandomValues) {
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        {0, 0},
        {1, 1},
        {3, 1},
        {4, 2},
        {999983ull * 999983 - 1, 999982},
        {999983ull * 999983, 999983},
        {(std::uint64_t{1} << 52) + 1, std::uint64_t{1} << 26},
        {4294967295ull * 4294967295ull - 1, 4294967294u},
        {4294967295ull * 4294967295ull, 4294967295u},
        {MAX_U64, 4294967295u},
        {TWO_63 - 1, 3037000499u},
    };
    for (const auto& [n, root] : cases) EXPECT_EQ(isqrt_u64(n), root) << n;
    std::mt19937_64 rng(12);
    __extension__ typedef unsigned __int128 wide;
    for (int i = 0; i < 100000; ++i) {
        std::uint64_t n = rng() >> uniform(rng, 0, 63);
        if (i % 2 == 0) {
            std::uint64_t r = n >> 32;  // near a square
            n = r * r + uniform(rng, 0, 2) - 1;
        }
        wide r = isqrt_u64(n);
        ASSERT_LE(r * r, n) << n;
        ASSERT_GT((r + 1) * (r + 1), n) << n;
    }
}

}  // namespace
