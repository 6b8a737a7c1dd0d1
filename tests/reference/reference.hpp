// Plain, slow versions of factref's algorithms, written as directly as
// possible: a sieve in a flag array, trial division with hardware division
// by every prime (or every integer) in turn, and no early ends. The tests and
// benchmarks pin the fast routines to these.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/reference/oracle.hpp"

struct ReferenceRun {
    std::string out;
    std::string err;
    int status;
};

// The two lines the 64-bit walk writes for n >= 1.
std::string reference_lines_int64(std::int64_t n);

// The 64-bit solver on a whole input: values read with sscanf's "%lld";
// a value outside the signed 64-bit range is bad input.
ReferenceRun reference_solve_int64(const std::string& input);

// The 64-bit generator after srand(seed).
std::string reference_generate_int64(unsigned seed);

// How the large-number walk picks its divisors: every integer from 2 to
// 999,999 (the plain algorithm), or only the primes among them (the same
// result, faster).
enum class BigWalk { every_integer, primes_only };

// The large-number walk over the decimal digits of one line (digits only,
// 1 to 100 of them, not zero): header and factor line, trying every j from 2
// to 999,999 with one remainder pass over the digits each.
std::string reference_lines_big(const std::string& digits, BigWalk walk = BigWalk::primes_only);

// The same walk as a classification of a digit string (0, 13, 100, 102, 103).
int reference_check_big_instance(const std::string& text, BigWalk walk = BigWalk::primes_only);

// The large-number generator after srand(seed), with its progress text.
ReferenceRun reference_generate_big(unsigned seed, BigWalk walk = BigWalk::primes_only);
