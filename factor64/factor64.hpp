// 64-bit factorization: the table of primes below SIEVE_LIMIT, the reference
// solver for signed 64-bit input and the random instance generator.
#pragma once

#include <bit>
#include <cstdint>

#include "textio/textio.hpp"

inline constexpr int SIEVE_LIMIT = 1000000;
inline constexpr int PRIME_CAPACITY = 80000;
inline constexpr int PRIME_COUNT = 78498;  // primes below SIEVE_LIMIT; the last is 999983

inline constexpr int EXIT_BAD_INPUT = 100;
// A routine whose output could not be written returns this; the front end
// reports it and exits with it.
inline constexpr int EXIT_WRITE_FAILED = 1;

inline constexpr char BAD_INPUT_MESSAGE[] = "Error: Chybny vstup!\n";

// The primes below SIEVE_LIMIT in ascending order, with what fast trial
// division needs: for every odd prime p, its inverse modulo 2^64. The data is
// computed when the program is built, so "building" the table costs nothing.
struct PrimeTable {
    const std::uint32_t* primes;
    const std::uint64_t* inverses;  // inverses[i] * primes[i] == 1 (mod 2^64); inverses[0] unused
    int count;
    int kernel;  // how trial division runs on this processor: a TRIAL_KERNEL_ value
    // The odd primes in groups of consecutive ones, for values of several
    // words: group g holds primes[group_starts[g]] up to before
    // primes[group_starts[g + 1]]; its product is below 2^63.
    const std::uint64_t* group_products;
    const std::uint64_t* group_inverses;  // inverses of the products modulo 2^64
    const std::int32_t* group_starts;     // group_count + 1 entries; the first is 1
    int group_count;
};

// Trial division kernels: portable C++, or AVX2 on x86-64 processors that
// have it. Both give the same results.
inline constexpr int TRIAL_KERNEL_PORTABLE = 0;
inline constexpr int TRIAL_KERNEL_AVX2 = 1;

void build_prime_table(PrimeTable& table);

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

// The fastest kernel this processor runs.
int best_trial_kernel();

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

// Factors n (1 <= n < 2^63) by its primes below SIEVE_LIMIT.
void factor_int64(const PrimeTable& table, std::uint64_t n, Factorization& result);

// Continues factoring an odd n (n < 2^63) that has no prime factor below
// table.primes[start]: appends what it finds to result and sets the remainder.
void factor_int64_from(const PrimeTable& table, std::uint64_t n, int start, Factorization& result);

// Deterministic primality test, exact for every value below 2^64
// (Baillie-PSW).
bool is_prime_u64(std::uint64_t n);

// The integer square root, floor(sqrt(n)).
std::uint64_t isqrt_u64(std::uint64_t n);

// Writes the factors "p" or "p^e" joined by " x " (nothing for no factors).
void write_prime_powers(ByteSink& out, const PrimePower* factors, int count);

// Writes the second line of a number's output: "1", or the factors and the
// text "1 x r" for a remainder r >= 2, then a line feed.
void write_factor_line(ByteSink& out, const Factorization& result);

// Reads one value with the rules of the "%lld" conversion (leading white
// space, an optional sign, decimal digits). A value outside the signed 64-bit
// range is READ_OUT_OF_RANGE, never a saturated value.
enum ReadStatus { READ_OK, READ_NOT_A_NUMBER, READ_END_OF_INPUT, READ_OUT_OF_RANGE };
ReadStatus read_int64(ByteSource& in, std::int64_t& value);

// Reads values until 0 and writes the factorization of each. Returns 0 at the
// terminating 0, EXIT_BAD_INPUT (after the message on err) for anything else,
// EXIT_WRITE_FAILED when out failed.
int solve_int64(ByteSource& in, ByteSink& out, ByteSink& err);
int solve_int64();  // on the standard streams

// Writes a random instance with rand(), which the caller has seeded. Returns 0,
// or EXIT_WRITE_FAILED when out failed.
int generate_int64(ByteSink& out);
int generate_int64();  // on standard output
