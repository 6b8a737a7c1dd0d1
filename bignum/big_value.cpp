#include "bignum/big_value.hpp"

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

// Exact division by an odd p, limb by limb from the bottom with the inverse
// of p modulo 2^64 (no hardware division). Afterwards carry is 0 or p exactly
// when p divided the value, and limbs then hold the quotient.

inline std::uint64_t exact_remainder_carry(const std::uint64_t* limbs, int size, std::uint64_t p,
                                           std::uint64_t inverse) {
    std::uint64_t carry = 0;
    for (int i = 0; i < size; ++i) {
        std::uint64_t s = limbs[i];
        std::uint64_t borrow = s < carry;
        std::uint64_t q = (s - carry) * inverse;
        carry = mul_high(q, p) + borrow;
    }
    return carry;
}

inline bool divisible(const BigValue& value, std::uint64_t p, std::uint64_t inverse) {
    std::uint64_t carry = exact_remainder_carry(value.limbs, value.size, p, inverse);
    return carry == 0 || carry == p;
}

void divide_exact(BigValue& value, std::uint64_t p, std::uint64_t inverse) {
    std::uint64_t carry = 0;
    for (int i = 0; i < value.size; ++i) {
        std::uint64_t s = value.limbs[i];
        std::uint64_t borrow = s < carry;
        std::uint64_t q = (s - carry) * inverse;
        value.limbs[i] = q;
        carry = mul_high(q, p) + borrow;
    }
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
        if (part != 0 && i + whole + 1 < value.size && i + whole + 1 < BIG_LIMBS) high = value.limbs[i + whole + 1] << (64 - part);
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

void big_print(ByteSink& out, const BigValue& value) {
    // Split into chunks of 19 digits, least significant first.
    BigValue rest = value;
    std::uint64_t chunks[BIG_LIMBS * 64 / 63 + 2];
    int count = 0;
    do {
        chunks[count++] = divide_small(rest, TEN_TO_19);
    } while (rest.size > 0);
    sink_write_uint(out, chunks[count - 1]);
    for (int k = count - 2; k >= 0; --k) {
        char digits[19];
        std::uint64_t chunk = chunks[k];
        for (int d = 18; d >= 0; --d) {
            digits[d] = static_cast<char>('0' + chunk % 10);
            chunk /= 10;
        }
        sink_write(out, digits, sizeof digits);
    }
}

int big_decimal_digits(const BigValue& value) {
    BigValue rest = value;
    int digits = 0;
    while (rest.size > 1 || (rest.size == 1 && rest.limbs[0] >= TEN_TO_19)) {
        divide_small(rest, TEN_TO_19);
        digits += 19;
    }
    std::uint64_t top = rest.size == 0 ? 0 : rest.limbs[0];
    do {
        ++digits;
        top /= 10;
    } while (top != 0);
    return digits;
}

void big_factor(const PrimeTable& table, const BigValue& value, BigFactorization& result) {
    result.count = 0;
    BigValue n = value;
    int twos = trailing_zero_bits(n);
    if (twos > 0 && n.size > 0) {
        result.factors[result.count++] = PrimePower{2, twos};
        shift_right(n, twos);
    }
    // Multi-limb values: one pass of exact division per odd prime. There is no
    // early end here: what is left cannot be 1 or known prime while it is this
    // large, except through a primality test, which values below 2^63 get below.
    int i = 1;
    for (; i < table.count && !fits_int64_path(n); ++i) {
        std::uint64_t p = table.primes[i];
        std::uint64_t inverse = table.inverses[i];
        if (!divisible(n, p, inverse)) continue;
        int exponent = 0;
        do {
            divide_exact(n, p, inverse);
            ++exponent;
        } while (divisible(n, p, inverse));
        result.factors[result.count++] = PrimePower{static_cast<std::uint32_t>(p), exponent};
    }
    if (fits_int64_path(n) && i < table.count) {
        Factorization rest;
        rest.count = 0;
        factor_int64_from(table, n.size == 0 ? 1 : n.limbs[0], i, rest);
        for (int k = 0; k < rest.count; ++k) result.factors[result.count++] = rest.factors[k];
        n.size = 1;
        n.limbs[0] = rest.remainder;
    }
    result.remainder = n;
}
