// Primality and square roots of 64-bit values. Arithmetic only.
#pragma once

#include <cstdint>

// Deterministic primality, exact for every value below 2^64 (Baillie-PSW).
bool is_prime_u64(std::uint64_t n);

// The integer square root, floor(sqrt(n)).
std::uint64_t isqrt_u64(std::uint64_t n);
