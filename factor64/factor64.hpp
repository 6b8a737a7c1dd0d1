// 64-bit factorization: the table of primes below SIEVE_LIMIT, the reference
// solver for signed 64-bit input and the random instance generator. The
// arithmetic (prime_table, primality, trial_division) reads and writes no
// text; int64_text is the layer above it.
#pragma once

#include "factor64/int64_text.hpp"
#include "factor64/primality.hpp"
#include "factor64/prime_table.hpp"
#include "factor64/trial_division.hpp"
