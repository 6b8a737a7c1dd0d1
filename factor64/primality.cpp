// Strong probable-prime tests in Montgomery arithmetic. The seven bases below
// make the test exact for every value below 2^64.
#include "factor64/factor64.hpp"
#include "factor64/uint128.hpp"

namespace {

struct Montgomery {
    std::uint64_t modulus;
    std::uint64_t inverse;  // modulus * inverse == 1 (mod 2^64)
    std::uint64_t one;      // 2^64 mod modulus
    std::uint64_t r_squared;  // 2^128 mod modulus
};

Montgomery montgomery_for(std::uint64_t odd_modulus) {
    Montgomery m;
    m.modulus = odd_modulus;
    std::uint64_t x = odd_modulus;
    for (int i = 0; i < 5; ++i) x *= 2 - odd_modulus * x;
    m.inverse = x;
    m.one = (0 - odd_modulus) % odd_modulus;
    m.r_squared = static_cast<std::uint64_t>(static_cast<uint128_t>(m.one) * m.one % odd_modulus);
    return m;
}

// a * b / 2^64 (mod modulus), for a, b below the modulus. Works for every odd
// modulus below 2^64: the low halves cancel, so the difference of the high
// halves is the result up to one correction.
std::uint64_t mont_mul(const Montgomery& m, std::uint64_t a, std::uint64_t b) {
    uint128_t t = static_cast<uint128_t>(a) * b;
    std::uint64_t q = static_cast<std::uint64_t>(t) * m.inverse;
    std::uint64_t high = static_cast<std::uint64_t>(t >> 64);
    std::uint64_t qn_high = mul_high(q, m.modulus);
    return high >= qn_high ? high - qn_high : high - qn_high + m.modulus;
}

bool strong_probable_prime(const Montgomery& m, std::uint64_t base, std::uint64_t odd_part, int twos) {
    std::uint64_t minus_one = m.modulus - m.one;
    std::uint64_t b = mont_mul(m, base % m.modulus, m.r_squared);
    if (b == 0) return true;  // the base is a multiple of the modulus: no evidence
    std::uint64_t x = m.one;
    for (std::uint64_t e = odd_part; e != 0; e >>= 1) {
        if (e & 1) x = mont_mul(m, x, b);
        b = mont_mul(m, b, b);
    }
    if (x == m.one || x == minus_one) return true;
    for (int i = 1; i < twos; ++i) {
        x = mont_mul(m, x, x);
        if (x == minus_one) return true;
        if (x == m.one) return false;
    }
    return false;
}

}  // namespace

bool is_prime_u64(std::uint64_t n) {
    if (n < 2) return false;
    static constexpr std::uint64_t small_primes[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    for (std::uint64_t p : small_primes) {
        if (n == p) return true;
        if (n % p == 0) return false;
    }
    if (n < 41 * 41) return true;
    static constexpr std::uint64_t bases[] = {2, 325, 9375, 28178, 450775, 9780504, 1795265022};
    Montgomery m = montgomery_for(n);
    std::uint64_t odd_part = n - 1;
    int twos = 0;
    while ((odd_part & 1) == 0) {
        odd_part >>= 1;
        ++twos;
    }
    for (std::uint64_t base : bases)
        if (!strong_probable_prime(m, base, odd_part, twos)) return false;
    return true;
}
