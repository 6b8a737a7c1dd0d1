#include "bignum/big_text.hpp"

// The codes of the plain walk, which divides the digit buffer in place: a
// division drops the leading zeros, so the digit count that is classified is
// that of the line as written when nothing divided, else that of what is left.
BigCheck classify_big_instance(const char* text) {
    DigitBuffer buffer;
    if (digits_parse(text, buffer) != 0) return BigCheck::NOT_A_NUMBER;
    if (digits_is_zero(buffer)) return BigCheck::ZERO;
    if (g_digit_count == 1 && buffer.cells[0] == 1) return BigCheck::ACCEPTED;
    PrimeTable table;
    build_prime_table(table);
    BigFactorization result;
    big_factor(table, big_from_digits(buffer), result);
    const BigValue& left = result.remainder;
    int digits = result.count == 0 ? g_digit_count : big_decimal_digits(left);
    if (digits <= 1 && left.limbs[0] <= 1) return BigCheck::ACCEPTED;
    if (digits > 7) return BigCheck::TOO_MANY_DIGITS;
    if (left.limbs[0] > 1000000) return BigCheck::TOO_LARGE;
    return BigCheck::ACCEPTED;
}

int check_big_instance(const char* text) { return check_code(classify_big_instance(text)); }
