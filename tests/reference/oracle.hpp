// The test oracle: what the unit, process and fuzz tests and the benchmarks
// decide correctness with. Plain number theory (a sieve, a deterministic
// Miller-Rabin test, decimal numbers of any size) and the check that a factor
// line is the one the solvers must write for a number. Written directly and
// slowly, with nothing of the product code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int SMALL_PRIME_LIMIT = 1000000;  // the factor lines hold the primes below it

// The primes below 1,000,000, ascending, from a plain sieve.
const std::vector<int>& reference_primes();

// Whether n is one of the primes below 1,000,000.
bool is_small_prime(std::uint64_t n);

// Primality for every 64-bit value: the strong probable-prime test to seven
// bases known to admit no composite below 2^64.
bool plain_is_prime(std::uint64_t n);

// The smallest prime >= n (n well below 2^64 - 1000).
std::uint64_t next_prime(std::uint64_t n);

// A natural number of any size: limbs of 10^9, least significant first,
// without high zero limbs (none for zero).
struct Natural {
    std::vector<std::uint32_t> limbs;
};

// digits: decimal digits only, leading zeros allowed.
Natural natural_from_decimal(std::string_view digits);
std::string natural_to_decimal(const Natural& n);
bool natural_is_one(const Natural& n);
void natural_multiply(Natural& n, std::uint32_t factor);
void natural_add(Natural& n, std::uint32_t addend);
std::uint32_t natural_remainder(const Natural& n, std::uint32_t divisor);
void natural_divide(Natural& n, std::uint32_t divisor);  // rounds down

// The same on decimal text (most significant digit first), for building test
// values. The results have no leading zeros.
std::string decimal_multiply(std::string_view digits, std::uint32_t factor);
std::string decimal_add(std::string_view digits, std::uint32_t addend);
std::string decimal_power(std::uint32_t base, int exponent);

// The prime factors below 1,000,000 of a decimal number, ascending and with
// multiplicity, and what is left after dividing them out ("1" when the
// number factors completely).
struct SmallFactors {
    std::vector<int> primes;
    std::string rest;
};
SmallFactors small_prime_factors(std::string_view digits);

// The header line the solvers write before the factor line of a number
// (the number as they show it), without its line feed.
std::string header_line(std::string_view number);

// A factor line as the solvers write it: the terms "p" or "p^e" joined by
// " x ", then, when a remainder r is left, the text "1 x r" directly after
// them; the line "1" when there is neither.
struct FactorTerm {
    int prime;
    int exponent;
};
struct FactorLine {
    std::vector<FactorTerm> terms;
    std::string remainder;  // empty when there is none
};

std::string format_factor_line(const FactorLine& line);

// Reads the shape of a factor line (no line feed): terms of at most 6 and 3
// digits and a remainder of digits. Returns false when the text is not of
// that shape; says nothing about primes or values.
bool parse_factor_line(std::string_view text, FactorLine& line);

// What is wrong with line as the factor line that the solvers must write for
// number (decimal digits as read, leading zeros included, not zero); empty
// when it is right. The right line holds the prime factors below 1,000,000
// ascending and, when something is left, "1 x " and what is left: a value
// without a prime factor below 1,000,000, written without leading zeros, or
// the number as read when nothing divided it.
std::string factor_line_fault(std::string_view number, std::string_view line);
std::string factor_line_fault(std::uint64_t number, std::string_view line);

// line is right for number and has no remainder.
bool is_complete_factorization(std::string_view number, std::string_view line);

// The number of prime factors of a complete factor line, counted with their
// exponents.
int prime_factor_count(const FactorLine& line);
