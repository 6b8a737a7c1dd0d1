// The tables written by make_prime_tables while building.
#pragma once

#include <cstdint>

extern const std::uint32_t FACTREF_PRIMES[78498];
// Entry 0 is 0, since 2 has no inverse modulo 2^64; exact division by inverse starts at index 1.
extern const std::uint64_t FACTREF_PRIME_INVERSES[78498];
extern const int FACTREF_PRIME_GROUP_COUNT;
extern const std::uint64_t FACTREF_PRIME_GROUP_PRODUCTS[];
extern const std::uint64_t FACTREF_PRIME_GROUP_INVERSES[];
extern const std::int32_t FACTREF_PRIME_GROUP_STARTS[];
