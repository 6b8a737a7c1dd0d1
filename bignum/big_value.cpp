#include "bignum/big_value.hpp"

#include <algorithm>
#include <bit>

#include "factor64/uint128.hpp"

namespace {

constexpr std::uint64_t TEN_TO_19 = 10000000000000000000u;

void normalize(BigValue& value) {
    while (value.size > 0 && value.limbs[value.size - 1] == 0) --value.size;
}

// value = value * factor + addend
void multiply_add(BigValue& value, std::uint64_t factor, std::uint64_t addend) {
    std::uint64_t carry = addend;
    for (int i = 0; i < value.size; ++i) {
        uint128_t t = static_cast<uint128_t>(value.limbs[i]) * factor + carry;
        value.limbs[i] = static_cast<std::uint64_t>(t);
        carry = static_cast<std::uint64_t>(t >> 64);
    }
    if (carry != 0) value.limbs[value.size++] = carry;
}

// Divides by divisor and returns the remainder.
std::uint64_t divide_small(BigValue& value, std::uint64_t divisor) {
    uint128_t rem = 0;
    for (int i = value.size - 1; i >= 0; --i) {
        uint128_t cur = (rem << 64) | value.limbs[i];
        value.limbs[i] = static_cast<std::uint64_t>(cur / divisor);
        rem = cur % divisor;
    }
    normalize(value);
    return static_cast<std::uint64_t>(rem);
}

// Exact division by an odd d, limb by limb from the bottom with the inverse
// of d modulo 2^64 (no hardware division). The carry c it ends with satisfies
// 0 <= c <= d and value + c * 2^(64 size) == d * quotient, so d divides the
// value exactly when c is 0 or d, and an odd divisor of d divides the value
// exactly when it divides c.
//
// One step: the quotient limb of limb (less the carry so far); the new carry.
inline std::uint64_t exact_division_step(std::uint64_t limb, std::uint64_t& carry, std::uint64_t d,
                                         std::uint64_t inverse) {
    const std::uint64_t borrow = limb < carry;
    const std::uint64_t q = (limb - carry) * inverse;
    carry = mul_high(q, d) + borrow;
    return q;
}

inline std::uint64_t exact_remainder_carry(const std::uint64_t* limbs, int size, std::uint64_t d,
                                           std::uint64_t inverse) {
    std::uint64_t carry = 0;
    for (int i = 0; i < size; ++i) exact_division_step(limbs[i], carry, d, inverse);
    return carry;
}

// Groups whose carries are computed together: the chains of products are
// independent, so the processor overlaps them.
constexpr int GROUPS_AT_ONCE = 4;

void group_carries(const BigValue& value, const std::uint64_t* products, const std::uint64_t* inverses,
                   int groups, std::uint64_t* carries) {
    if (groups < GROUPS_AT_ONCE) {
        for (int k = 0; k < groups; ++k)
            carries[k] = exact_remainder_carry(value.limbs, value.size, products[k], inverses[k]);
        return;
    }
    std::uint64_t c[GROUPS_AT_ONCE] = {};
    for (int i = 0; i < value.size; ++i)
        for (int k = 0; k < GROUPS_AT_ONCE; ++k)
            exact_division_step(value.limbs[i], c[k], products[k], inverses[k]);
    for (int k = 0; k < GROUPS_AT_ONCE; ++k) carries[k] = c[k];
}

inline bool divisible(const BigValue& value, std::uint64_t p, std::uint64_t inverse) {
    std::uint64_t carry = exact_remainder_carry(value.limbs, value.size, p, inverse);
    return carry == 0 || carry == p;
}

// Divides by an odd p that divides the value.
void divide_exact(BigValue& value, std::uint64_t p, std::uint64_t inverse) {
    std::uint64_t carry = 0;
    for (int i = 0; i < value.size; ++i)
        value.limbs[i] = exact_division_step(value.limbs[i], carry, p, inverse);
    normalize(value);
}

void shift_right(BigValue& value, int bits) {
    const int whole = bits / 64;
    const int part = bits % 64;
    BigValue shifted{};
    shifted.size = value.size - whole;
    for (int i = 0; i < shifted.size; ++i) {
        std::uint64_t low = value.limbs[i + whole] >> part;
        std::uint64_t high = 0;
        if (part != 0 && i + whole + 1 < value.size && i + whole + 1 < BIG_LIMBS)
            high = value.limbs[i + whole + 1] << (64 - part);
        shifted.limbs[i] = low | high;
    }
    normalize(shifted);
    value = shifted;
}

int trailing_zero_bits(const BigValue& value) {
    int bits = 0;
    for (int i = 0; i < value.size; ++i) {
        if (value.limbs[i] != 0) return bits + std::countr_zero(value.limbs[i]);
        bits += 64;
    }
    return bits;
}

bool fits_int64_path(const BigValue& value) {
    return value.size <= 1 && (value.size == 0 || value.limbs[0] < (std::uint64_t{1} << 63));
}

}  // namespace

BigValue big_from_digits(const DigitBuffer& buffer) {
    BigValue value{};
    value.size = 0;
    // Most significant first, up to 19 digits at a time.
    int i = g_digit_count - 1;
    while (i >= 0) {
        std::uint64_t chunk = 0;
        std::uint64_t scale = 1;
        for (int k = 0; k < 19 && i >= 0; ++k, --i) {
            chunk = chunk * 10 + static_cast<std::uint64_t>(buffer.cells[i]);
            scale *= 10;
        }
        multiply_add(value, scale, chunk);
    }
    normalize(value);
    return value;
}

bool big_is_one(const BigValue& value) { return value.size == 1 && value.limbs[0] == 1; }

int big_to_decimal(const BigValue& value, char* text) {
    // Split into chunks of 19 digits, least significant first.
    BigValue rest = value;
    std::uint64_t chunks[BIG_LIMBS * 64 / 63 + 2];
    int count = 0;
    do {
        chunks[count++] = divide_small(rest, TEN_TO_19);
    } while (rest.size > 0);
    // The top chunk without its leading zeros, every other one with all 19.
    int length = 0;
    std::uint64_t top = chunks[count - 1];
    do {
        ++length;
        top /= 10;
    } while (top != 0);
    for (int k = 0; k < count; ++k) {
        std::uint64_t chunk = chunks[k];
        const int width = k == count - 1 ? length : 19;
        char* end = text + length + 19 * (count - 1 - k);
        for (int d = 1; d <= width; ++d) {
            end[-d] = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
    }
    return length + 19 * (count - 1);
}

int big_decimal_digits(const BigValue& value) {
    char text[BIG_DECIMAL_CAPACITY];
    return big_to_decimal(value, text);
}

void big_factor(const PrimeTable& table, const BigValue& value, BigFactorization& result,
                TrialKernel kernel) {
    result.count = 0;
    BigValue n = value;
    int twos = trailing_zero_bits(n);
    if (twos > 0 && n.size > 0) {
        result.factors[result.count++] = PrimePower{2, twos};
        shift_right(n, twos);
    }
    // Values of several words: one pass of exact division per group of
    // primes, whose carry c (see exact_remainder_carry) is divisible by a
    // prime of the group exactly when the value is; c <= product < 2^63, so
    // the one-word test decides each prime. No early end here: what is left
    // cannot be known to be 1 or prime while it is this large; values below
    // 2^63 go on with the 64-bit walk, which has that test.
    int i = 1;
    int class_end = 0;  // primes before it share the threshold
    std::uint64_t threshold = 0;
    for (int g = 0; g < table.group_count && !fits_int64_path(n); g += GROUPS_AT_ONCE) {
        std::uint64_t carries[GROUPS_AT_ONCE];
        const int groups = std::min(GROUPS_AT_ONCE, table.group_count - g);
        group_carries(n, table.group_products + g, table.group_inverses + g, groups, carries);
        for (int k = 0; k < groups; ++k) {
            // A division below leaves the carries valid: divisibility by the
            // other primes does not change.
            const int end = table.group_starts[g + k + 1];
            for (i = table.group_starts[g + k]; i < end; ++i) {
                if (i >= class_end) {
                    threshold = divisibility_threshold(table.primes[i]);
                    class_end = bit_length_class_end(table, i);
                }
                const std::uint64_t inverse = table.inverses[i];
                if (carries[k] * inverse >= threshold) continue;
                const std::uint32_t p = table.primes[i];
                int exponent = 0;
                do {
                    divide_exact(n, p, inverse);
                    ++exponent;
                } while (divisible(n, p, inverse));
                result.factors[result.count++] = PrimePower{p, exponent};
            }
        }
    }
    if (fits_int64_path(n) && i < table.count) {
        Factorization rest;
        rest.count = 0;
        factor_int64_from(table, n.size == 0 ? 1 : n.limbs[0], i, rest, kernel);
        for (int k = 0; k < rest.count; ++k) result.factors[result.count++] = rest.factors[k];
        n.size = 1;
        n.limbs[0] = rest.remainder;
    }
    result.remainder = n;
}
