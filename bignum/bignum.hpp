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

// The results of the large instance check. The routines named by the
// interface (check_big_instance, digits_fit_check, digits_parse) return them
// as these numbers: convert with check_code.
enum class BigCheck { ACCEPTED = 0, ZERO = 13, NOT_A_NUMBER = 100, TOO_MANY_DIGITS = 102, TOO_LARGE = 103 };
inline int check_code(BigCheck check) { return static_cast<int>(check); }

// Loads one line of digits ended by a line feed. Returns 0, or 100 after
// writing the bad-input message to err (a non-digit, an empty line, end of
// input, or more than DIGIT_CAPACITY digits).
int digits_read_line(ByteSource& in, ByteSink& err, DigitBuffer& buffer);
int digits_read_line(DigitBuffer& buffer);  // from standard input

// Loads the leading digits of text; what follows them is ignored. Returns 0,
// or 100 (BigCheck::NOT_A_NUMBER) when text does not start with a digit or
// has more than DIGIT_CAPACITY of them.
int digits_parse(const char* text, DigitBuffer& buffer);

// Writes the digits as held, leading zeros included.
void digits_print(ByteSink& out, const DigitBuffer& buffer);
void digits_print(const DigitBuffer& buffer);  // to standard output

int digits_mod(const DigitBuffer& buffer, int m);
void digits_divide(DigitBuffer& buffer, int m);
int digits_is_zero(const DigitBuffer& buffer);
// 0, or the code TOO_MANY_DIGITS (more than 7 digits) or TOO_LARGE (a value
// above 1,000,000).
int digits_fit_check(const DigitBuffer& buffer);

// Reads lines of digits until a zero line and writes the factorization of
// each. Returns 0, 100 on malformed input, or EXIT_WRITE_FAILED.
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
