// Trial division of 64-bit values by the primes below SIEVE_LIMIT.
// Arithmetic only: nothing here reads or writes text.
#pragma once

#include <bit>
#include <cstdint>

#include "factor64/prime_table.hpp"

// Whether the AVX2 kernel is compiled in: on x86-64 with GCC or clang, whose
// target attribute, intrinsics and <cpuid.h> it needs. Elsewhere only the
// portable kernel exists.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define FACTREF_AVX2_KERNEL 1
#else
#define FACTREF_AVX2_KERNEL 0
#endif

// Trial division kernels: portable C++, or AVX2 (when it is compiled in and
// the processor runs it). Both give the same results.
enum class TrialKernel { PORTABLE, AVX2 };

// The fastest kernel this processor runs, detected on the first call.
TrialKernel best_trial_kernel();

// For an odd prime p with 2^(c-1) < p < 2^c and a value n < 2^63, let
// q = n * inverse(p) mod 2^64. When p divides n, q is n / p, so below
// 2^63 / p <= 2^(64-c); otherwise q * p wraps past 2^64, so q >= 2^64 / p >
// 2^(64-c). One product and one comparison with this threshold thus decide
// divisibility without a division, and primes of one bit length share it.
inline std::uint64_t divisibility_threshold(std::uint32_t p) {
    return std::uint64_t{1} << (64 - std::bit_width(p));
}

// The index after the last prime with the bit length of primes[index].
int bit_length_class_end(const PrimeTable& table, int index);

// One prime factor and its exponent.
struct PrimePower {
    std::uint32_t prime;
    int exponent;
};

// A positive 64-bit value split as the reference walk splits it: its prime
// factors below SIEVE_LIMIT, ascending, and what is left after dividing them
// out (1, or a value without a factor below SIEVE_LIMIT).
struct Factorization {
    PrimePower factors[16];  // a value below 2^63 has at most 15 distinct prime factors
    int count;
    std::uint64_t remainder;
};

// The index of the first prime in [from, to) that divides n (n < 2^63), or
// to; the kernel must be one this processor runs.
int find_prime_divisor(const PrimeTable& table, std::uint64_t n, int from, int to,
                       TrialKernel kernel = best_trial_kernel());

// Factors n (1 <= n < 2^63) by its primes below SIEVE_LIMIT.
void factor_int64(const PrimeTable& table, std::uint64_t n, Factorization& result,
                  TrialKernel kernel = best_trial_kernel());

// Continues factoring an odd n (n < 2^63) that has no prime factor below
// table.primes[start]: appends what it finds to result and sets the remainder.
void factor_int64_from(const PrimeTable& table, std::uint64_t n, int start, Factorization& result,
                       TrialKernel kernel = best_trial_kernel());
