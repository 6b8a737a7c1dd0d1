// The text layer of the large-number factorization: loading and writing
// digit buffers and values, the solver, and the check and generator of large
// instances.
#pragma once

#include "bignum/big_value.hpp"
#include "bignum/digit_buffer.hpp"
#include "textio/status.hpp"
#include "textio/textio.hpp"

// Loads one line of digits ended by a line feed. Returns 0, or 100 after
// writing the bad-input message to err (a non-digit, an empty line, end of
// input, or more than DIGIT_CAPACITY digits).
int digits_read_line(ByteSource& in, ByteSink& err, DigitBuffer& buffer);
int digits_read_line(DigitBuffer& buffer);  // from standard input

// The same rules without a message: true when a line of digits was loaded.
bool digits_load_line(ByteSource& in, DigitBuffer& buffer);

// Writes the digits as held, leading zeros included.
void digits_print(ByteSink& out, const DigitBuffer& buffer);
void digits_print(const DigitBuffer& buffer);  // to standard output

// Writes the value in decimal, without leading zeros.
void big_print(ByteSink& out, const BigValue& value);

// Reads lines of digits until a zero line and writes the factorization of
// each. Returns 0, EXIT_BAD_INPUT (after the message on err) for a malformed
// line or end of input before the zero line, EXIT_WRITE_FAILED when out
// failed.
int solve_big(ByteSource& in, ByteSink& out, ByteSink& err);
int solve_big();

// Classifies a digit string: ACCEPTED when it factors completely by the
// primes below 1,000,000 (see BigCheck). Writes nothing.
BigCheck classify_big_instance(const char* text);
int check_big_instance(const char* text);  // the code of classify_big_instance

// Writes a random instance of large numbers to out with progress on err,
// drawing with rand(). Returns 0, or EXIT_WRITE_FAILED when out failed.
int generate_big(ByteSink& out, ByteSink& err);
int generate_big();
