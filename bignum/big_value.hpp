// Binary values of up to 384 bits (every 100-digit decimal fits in 333) and
// their factorization by the primes below SIEVE_LIMIT. These carry the work
// of the large-number routines; the digit buffer is only their decimal form.
// Arithmetic only: nothing here reads or writes text.
#pragma once

#include <cstdint>

#include "bignum/digit_buffer.hpp"
#include "factor64/trial_division.hpp"

inline constexpr int BIG_LIMBS = 6;

struct BigValue {
    std::uint64_t limbs[BIG_LIMBS];  // least significant first
    int size;                        // limbs in use; 0 for zero
};

// The value of the digit buffer as loaded (g_digit_count digits).
BigValue big_from_digits(const DigitBuffer& buffer);

bool big_is_one(const BigValue& value);

// Enough for the decimal digits of any value (2^384 < 10^116).
inline constexpr int BIG_DECIMAL_CAPACITY = 116;

// Puts the decimal digits of the value, without leading zeros, at text (no
// NUL) and returns their number.
int big_to_decimal(const BigValue& value, char* text);

// The number of decimal digits of a value (1 for zero).
int big_decimal_digits(const BigValue& value);

// A value split as the reference walk splits it: its prime factors below
// SIEVE_LIMIT, ascending, and what is left after dividing them out.
struct BigFactorization {
    PrimePower factors[64];  // a value below 10^100 has fewer than 64 distinct prime factors
    int count;
    BigValue remainder;
};

// Factors a value that is not zero.
void big_factor(const PrimeTable& table, const BigValue& value, BigFactorization& result,
                TrialKernel kernel = best_trial_kernel());
