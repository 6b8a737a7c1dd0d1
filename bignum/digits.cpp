/*
 * Does schoolbook arithmetic on decimal digits kept units first, one digit per cell. The routines
 * share g_digit_count as the length of the number at hand, so only one buffer can be worked on at
 * a time, and parsing or dividing changes the length that the next call sees.
 */
#include "bignum/digit_buffer.hpp"

int g_digit_count = 0;

void digits_reverse(DigitBuffer& buffer, int count) {
    for (int low = 0, high = count - 1; low < high; ++low, --high) {
        int cell = buffer.cells[low];
        buffer.cells[low] = buffer.cells[high];
        buffer.cells[high] = cell;
    }
}

int digits_parse(const char* text, DigitBuffer& buffer) {
    g_digit_count = 0;
    if (!is_decimal_digit(*text)) return check_code(BigCheck::NOT_A_NUMBER);
    int count = 0;
    for (; is_decimal_digit(*text); ++text) {
        if (count == DIGIT_CAPACITY) return check_code(BigCheck::NOT_A_NUMBER);
        buffer.cells[count++] = *text - '0';
    }
    // Set only once the whole run of digits is accepted, so a rejected text leaves the count at 0.
    g_digit_count = count;
    digits_reverse(buffer, count);
    return 0;
}

int digits_mod(const DigitBuffer& buffer, int m) {
    int r = 0;
    // Horner's scheme from the top digit, reduced at each step to keep r below m: 123 mod 7 goes
    // 1, 5, 4.
    for (int i = g_digit_count - 1; i >= 0; --i) r = (r * 10 + buffer.cells[i]) % m;
    return r;
}

void digits_divide(DigitBuffer& buffer, int m) {
    if (g_digit_count <= 0) {
        g_digit_count = 1;
        return;
    }
    int rem = 0;
    int top = 0;
    for (int i = g_digit_count - 1; i >= 0; --i) {
        int v = rem * 10 + buffer.cells[i];
        buffer.cells[i] = v / m;
        rem = v % m;
        // Remembers the highest nonzero quotient digit, so leading zeros fall away: 105 / 7 gives
        // the digits 0, 1, 5, top is 1 and the count becomes 2. A quotient of zero leaves top at 0
        // and keeps one digit.
        if (buffer.cells[i] != 0 && top == 0) top = i;
    }
    g_digit_count = top + 1;
}

int digits_is_zero(const DigitBuffer& buffer) {
    for (int i = 0; i < g_digit_count; ++i)
        if (buffer.cells[i] != 0) return 0;
    return 1;
}

int digits_fit_check(const DigitBuffer& buffer) {
    // Counts leading zeros as digits too; past this test v stays at or below 9,999,999 and fits an
    // int.
    if (g_digit_count > 7) return check_code(BigCheck::TOO_MANY_DIGITS);
    int v = 0;
    for (int i = g_digit_count - 1; i >= 0; --i) {
        v = v * 10 + buffer.cells[i];
        if (v > 1000000) return check_code(BigCheck::TOO_LARGE);
    }
    return check_code(BigCheck::ACCEPTED);
}
