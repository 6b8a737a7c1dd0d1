// Large-number factorization: decimal digit buffers of up to DIGIT_CAPACITY
// digits, the solver for them, and the check and generator of large instances.
#pragma once

#include "textio/textio.hpp"

inline constexpr int DIGIT_CAPACITY = 100;

// Decimal digits, least significant first (cells[0] holds the units). The
// number of significant cells is held in g_digit_count, not here.
struct DigitBuffer {
    int cells[DIGIT_CAPACITY];
};

// The digit count of the buffer being worked on; every digits_ routine reads
// or writes this one counter.
extern int g_digit_count;

inline constexpr int CHECK_ACCEPTED = 0;
inline constexpr int CHECK_ZERO = 13;
inline constexpr int CHECK_NOT_A_NUMBER = 100;
inline constexpr int CHECK_TOO_MANY_DIGITS = 102;
inline constexpr int CHECK_TOO_LARGE = 103;

// Loads one line of digits ended by a line feed. Returns 0, or 100 after
// writing the bad-input message to err (a non-digit, an empty line, end of
// input, or more than DIGIT_CAPACITY digits).
int digits_read_line(ByteSource& in, ByteSink& err, DigitBuffer& buffer);
int digits_read_line(DigitBuffer& buffer);  // from standard input

// Loads the leading digits of text; what follows them is ignored. Returns 0,
// or 100 when text does not start with a digit or has more than
// DIGIT_CAPACITY of them.
int digits_parse(const char* text, DigitBuffer& buffer);

// Writes the digits as held, leading zeros included.
void digits_print(ByteSink& out, const DigitBuffer& buffer);
void digits_print(const DigitBuffer& buffer);  // to standard output

int digits_mod(const DigitBuffer& buffer, int m);
void digits_divide(DigitBuffer& buffer, int m);
int digits_is_zero(const DigitBuffer& buffer);
int digits_fit_check(const DigitBuffer& buffer);

// Reads lines of digits until a zero line and writes the factorization of
// each. Returns 0, 100 on malformed input, or EXIT_WRITE_FAILED.
int solve_big(ByteSource& in, ByteSink& out, ByteSink& err);
int solve_big();

// Classifies a digit string: CHECK_ACCEPTED when it factors completely by the
// primes below 1,000,000 (see the codes above). Writes nothing.
int check_big_instance(const char* text);

// Writes a random instance of large numbers to out with progress on err,
// drawing with rand(). Returns 0, or EXIT_WRITE_FAILED when out failed.
int generate_big(ByteSink& out, ByteSink& err);
int generate_big();
