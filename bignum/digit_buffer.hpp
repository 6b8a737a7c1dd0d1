// Decimal digit buffers of up to DIGIT_CAPACITY digits and their arithmetic
// by small divisors. Arithmetic only: nothing here reads or writes text.
#pragma once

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

inline bool is_decimal_digit(int c) { return c >= '0' && c <= '9'; }

// Turns cells 0 ... count-1 around: the loaders store the most significant
// digit first.
void digits_reverse(DigitBuffer& buffer, int count);

// Loads the leading digits of text; what follows them is ignored. Returns 0,
// or 100 (BigCheck::NOT_A_NUMBER) when text does not start with a digit or
// has more than DIGIT_CAPACITY of them.
int digits_parse(const char* text, DigitBuffer& buffer);

int digits_mod(const DigitBuffer& buffer, int m);
void digits_divide(DigitBuffer& buffer, int m);
int digits_is_zero(const DigitBuffer& buffer);
// 0, or the code TOO_MANY_DIGITS (more than 7 digits) or TOO_LARGE (a value
// above 1,000,000).
int digits_fit_check(const DigitBuffer& buffer);
