// Primality of 64-bit values. is_prime_u64 is the Baillie-PSW test (a strong
// probable-prime test to base 2 and a strong Lucas test), which has no
// exception below 2^64.
#include <cmath>

#include "factor64/factor64.hpp"
#include "factor64/montgomery.hpp"

namespace {

constexpr std::uint64_t SMALL_PRIMES[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};

// 1 or 0: whether n is prime, decided by small divisors; -1 when undecided.
int decide_by_small_primes(std::uint64_t n) {
    if (n < 2) return 0;
    for (std::uint64_t p : SMALL_PRIMES) {
        if (n == p) return 1;
        if (n % p == 0) return 0;
    }
    return n < 41 * 41 ? 1 : -1;
}

bool strong_probable_prime(const Montgomery& m, std::uint64_t base) {
    std::uint64_t odd_part = m.modulus - 1;
    int twos = 0;
    while ((odd_part & 1) == 0) {
        odd_part >>= 1;
        ++twos;
    }
    const std::uint64_t minus_one = m.modulus - m.one;
    std::uint64_t b = to_mont(m, base);
    if (b == 0) return true;  // the base is a multiple of n: no evidence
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

// The Jacobi symbol (a / n) for odd n, with a given as a signed value.
int jacobi(std::int64_t a_signed, std::uint64_t n) {
    std::uint64_t a = a_signed >= 0 ? static_cast<std::uint64_t>(a_signed) % n
                                    : n - (static_cast<std::uint64_t>(-a_signed) % n);
    if (a == n) a = 0;
    int result = 1;
    while (a != 0) {
        while ((a & 1) == 0) {
            a >>= 1;
            std::uint64_t r = n & 7;
            if (r == 3 || r == 5) result = -result;
        }
        std::uint64_t t = a;
        a = n;
        n = t;
        if ((a & 3) == 3 && (n & 3) == 3) result = -result;
        a %= n;
    }
    return n == 1 ? result : 0;
}

bool is_square(std::uint64_t n) {
    std::uint64_t r = isqrt_u64(n);
    return r * r == n;
}

// Strong Lucas probable-prime test with Selfridge's parameters: D the first
// of 5, -7, 9, -11, ... with (D / n) = -1, P = 1, Q = (1 - D) / 4.
bool strong_lucas_probable_prime(const Montgomery& m) {
    const std::uint64_t n = m.modulus;
    std::int64_t d = 5;
    for (int tries = 0;; ++tries) {
        int j = jacobi(d, n);
        if (j == -1) break;
        if (j == 0 && static_cast<std::uint64_t>(d < 0 ? -d : d) != n) return false;
        if (tries == 20 && is_square(n)) return false;  // no such D exists for a square
        d = d > 0 ? -(d + 2) : -d + 2;
    }
    const std::int64_t q_value = (1 - d) / 4;
    auto to_mont_signed = [&](std::int64_t v) {
        std::uint64_t magnitude = static_cast<std::uint64_t>(v < 0 ? -v : v);
        std::uint64_t x = to_mont(m, magnitude);
        return v < 0 && x != 0 ? n - x : x;
    };
    const std::uint64_t d_mont = to_mont_signed(d);
    const std::uint64_t q_mont = to_mont_signed(q_value);

    // n + 1 = odd_part * 2^twos (n + 1 cannot wrap: 2^64 - 1 is divisible by 3).
    std::uint64_t odd_part = n + 1;
    int twos = 0;
    while ((odd_part & 1) == 0) {
        odd_part >>= 1;
        ++twos;
    }

    // U_k, V_k and Q^k by the binary method, from the top bit of odd_part.
    std::uint64_t u = m.one;  // U_1
    std::uint64_t v = m.one;  // V_1 = P = 1
    std::uint64_t qk = q_mont;
    int top = 63;
    while (((odd_part >> top) & 1) == 0) --top;
    for (int bit = top - 1; bit >= 0; --bit) {
        // Doubling: U_2k = U_k V_k, V_2k = V_k^2 - 2 Q^k.
        u = mont_mul(m, u, v);
        v = mont_sub(m, mont_mul(m, v, v), mont_add(m, qk, qk));
        qk = mont_mul(m, qk, qk);
        if ((odd_part >> bit) & 1) {
            // Step: U_k+1 = (P U_k + V_k) / 2, V_k+1 = (D U_k + P V_k) / 2.
            std::uint64_t next_u = mont_half(m, mont_add(m, u, v));
            v = mont_half(m, mont_add(m, mont_mul(m, d_mont, u), v));
            u = next_u;
            qk = mont_mul(m, qk, q_mont);
        }
    }
    if (u == 0 || v == 0) return true;
    for (int r = 1; r < twos; ++r) {
        v = mont_sub(m, mont_mul(m, v, v), mont_add(m, qk, qk));
        if (v == 0) return true;
        qk = mont_mul(m, qk, qk);
    }
    return false;
}

}  // namespace

std::uint64_t isqrt_u64(std::uint64_t n) {
    auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(n)));
    // The estimate can be off by one either way; 2^32 - 1 is the largest root.
    if (root > 0xFFFFFFFFu) root = 0xFFFFFFFFu;
    while (root * root > n) --root;
    while (root < 0xFFFFFFFFu && (root + 1) * (root + 1) <= n) ++root;
    return root;
}

bool is_prime_u64(std::uint64_t n) {
    int small = decide_by_small_primes(n);
    if (small >= 0) return small == 1;
    Montgomery m = montgomery_for(n);
    return strong_probable_prime(m, 2) && strong_lucas_probable_prime(m);
}
