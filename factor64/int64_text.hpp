// The text layer of the 64-bit factorization: reading values, writing factor
// lines, the reference solver and the random instance generator.
#pragma once

#include <cstdint>

#include "factor64/trial_division.hpp"
#include "textio/status.hpp"
#include "textio/textio.hpp"

// Writes the factors "p" or "p^e" joined by " x " (nothing for no factors).
void write_prime_powers(ByteSink& out, const PrimePower* factors, int count);

// Writes the second line of a number's output: "1", or the factors and the
// text "1 x r" for a remainder r >= 2, then a line feed.
void write_factor_line(ByteSink& out, const Factorization& result);

// Reads one value with the rules of the "%lld" conversion (leading white
// space, an optional sign, decimal digits). A value outside the signed 64-bit
// range is OUT_OF_RANGE, never a saturated value.
enum class ReadStatus { OK, NOT_A_NUMBER, END_OF_INPUT, OUT_OF_RANGE };
ReadStatus read_int64(ByteSource& in, std::int64_t& value);

// How both solvers end, after flushing out: EXIT_WRITE_FAILED when out
// failed, with no message here (the front end writes the one write-failure
// message); else for input that did not end well BAD_INPUT_MESSAGE on err and
// EXIT_BAD_INPUT; else 0.
int finish_solving(ByteSink& out, ByteSink& err, bool well_terminated);

// Reads values until 0 and writes the factorization of each. Returns 0 at the
// terminating 0, EXIT_BAD_INPUT (after the message on err) for anything else,
// EXIT_WRITE_FAILED when out failed.
int solve_int64(ByteSource& in, ByteSink& out, ByteSink& err);
int solve_int64();  // on the standard streams

// Writes a random instance with rand(), which the caller has seeded. Returns 0,
// or EXIT_WRITE_FAILED when out failed.
int generate_int64(ByteSink& out);
int generate_int64();  // on standard output
