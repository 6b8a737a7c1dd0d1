// The table of the primes below SIEVE_LIMIT, with what fast trial division
// needs. Arithmetic only: nothing here reads or writes text.
#pragma once

#include <cstdint>

inline constexpr int SIEVE_LIMIT = 1000000;
inline constexpr int PRIME_CAPACITY = 80000;
inline constexpr int PRIME_COUNT = 78498;  // primes below SIEVE_LIMIT; the last is 999983

// The primes below SIEVE_LIMIT in ascending order, with what fast trial
// division needs: for every odd prime p, its inverse modulo 2^64. The data is
// computed when the program is built, so "building" the table costs nothing.
struct PrimeTable {
    const std::uint32_t* primes;
    const std::uint64_t* inverses;  // inverses[i] * primes[i] == 1 (mod 2^64); inverses[0] unused
    int count;
    // The odd primes in groups of consecutive ones, for values of several
    // words: group g holds primes[group_starts[g]] up to before
    // primes[group_starts[g + 1]]; its product is below 2^63.
    const std::uint64_t* group_products;
    const std::uint64_t* group_inverses;  // inverses of the products modulo 2^64
    const std::int32_t* group_starts;     // group_count + 1 entries; the first is 1
    int group_count;
};

void build_prime_table(PrimeTable& table);
