// Arithmetic modulo an odd 64-bit modulus in Montgomery form (x is held as
// x * 2^64 mod modulus), shared by the primality tests and the factor search.
#pragma once

#include <cstdint>

#include "factor64/uint128.hpp"

struct Montgomery {
    std::uint64_t modulus;
    std::uint64_t inverse;    // modulus * inverse == 1 (mod 2^64)
    std::uint64_t one;        // 2^64 mod modulus: the form of 1
    std::uint64_t r_squared;  // 2^128 mod modulus, to convert into the form
};

inline Montgomery montgomery_for(std::uint64_t odd_modulus) {
    Montgomery m;
    m.modulus = odd_modulus;
    std::uint64_t x = odd_modulus;  // correct to 3 bits; each step doubles that
    for (int i = 0; i < 5; ++i) x *= 2 - odd_modulus * x;
    m.inverse = x;
    m.one = (0 - odd_modulus) % odd_modulus;
    m.r_squared = static_cast<std::uint64_t>(static_cast<uint128_t>(m.one) * m.one % odd_modulus);
    return m;
}

// a * b / 2^64 (mod modulus) for a, b below the modulus. The low halves of
// a * b and q * modulus cancel, so the difference of the high halves is the
// result up to one correction; this holds for every odd modulus below 2^64.
inline std::uint64_t mont_mul(const Montgomery& m, std::uint64_t a, std::uint64_t b) {
    uint128_t t = static_cast<uint128_t>(a) * b;
    std::uint64_t q = static_cast<std::uint64_t>(t) * m.inverse;
    std::uint64_t high = static_cast<std::uint64_t>(t >> 64);
    std::uint64_t qn_high = mul_high(q, m.modulus);
    return high >= qn_high ? high - qn_high : high - qn_high + m.modulus;
}

inline std::uint64_t mont_add(const Montgomery& m, std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = a + b;
    return sum < a || sum >= m.modulus ? sum - m.modulus : sum;
}

inline std::uint64_t mont_sub(const Montgomery& m, std::uint64_t a, std::uint64_t b) {
    return a >= b ? a - b : a - b + m.modulus;
}

// x / 2 (mod modulus): halving commutes with the Montgomery form.
inline std::uint64_t mont_half(const Montgomery& m, std::uint64_t x) {
    if ((x & 1) == 0) return x >> 1;
    // (x + modulus) / 2 without overflowing 64 bits.
    return (x >> 1) + (m.modulus >> 1) + 1;
}

inline std::uint64_t to_mont(const Montgomery& m, std::uint64_t x) {
    return mont_mul(m, x % m.modulus, m.r_squared);
}
