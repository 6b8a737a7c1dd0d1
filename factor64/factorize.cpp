// Trial division by the primes below SIEVE_LIMIT, with the results of the
// plain walk (divide by every prime in turn until the value is used up) but
// far less work:
//  - divisibility by an odd prime p is tested with its inverse modulo 2^64,
//    without a division (see divides_by);
//  - the walk ends once p * p exceeds what is left, which is then 1 or prime;
//  - what is left is tested for primality before the long part of the walk.
// A prime left below SIEVE_LIMIT is a factor, anything else the remainder.
#include <algorithm>
#include <bit>
#include <cmath>

#include "factor64/factor64.hpp"

namespace {

// Primes tried before the first primality test of what is left: small
// factors are common and cheaper to find than to rule out.
constexpr int EARLY_TRIAL_PRIMES = 48;

// For odd p with 2^(c-1) < p < 2^c and n < 2^63: q = n * inverse(p) mod 2^64
// is n / p when p divides n, so below 2^63 / p <= 2^(64-c); otherwise q * p
// wraps past 2^64, so q >= 2^64 / p > 2^(64-c). One product and one
// comparison decide divisibility; the threshold depends only on c.
inline std::uint64_t divisor_threshold(std::uint32_t p) {
    return std::uint64_t{1} << (64 - std::bit_width(p));
}

std::uint64_t isqrt(std::uint64_t n) {
    auto root = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(n)));
    while (root * root > n) --root;
    while ((root + 1) * (root + 1) <= n) ++root;
    return root;
}

// Index of the first prime above bound (table.count when there is none).
int first_prime_above(const PrimeTable& table, std::uint64_t bound) {
    if (bound >= static_cast<std::uint64_t>(SIEVE_LIMIT)) return table.count;
    const std::uint32_t* end = table.primes + table.count;
    return static_cast<int>(std::upper_bound(table.primes, end, static_cast<std::uint32_t>(bound)) -
                            table.primes);
}

// Index of the first prime in [from, to) that divides n, or to.
int find_divisor(const PrimeTable& table, std::uint64_t n, int from, int to) {
    int i = from;
    while (i < to) {
        // Primes of one bit length share a threshold.
        std::uint32_t p = table.primes[i];
        std::uint64_t threshold = divisor_threshold(p);
        int class_end = std::min(to, first_prime_above(table, (std::uint64_t{1} << std::bit_width(p)) - 1));
        const std::uint64_t* inverses = table.inverses;
        for (; i < class_end; ++i)
            if (n * inverses[i] < threshold) return i;
    }
    return to;
}

void append_factor(Factorization& result, std::uint32_t prime, int exponent) {
    result.factors[result.count++] = PrimePower{prime, exponent};
}

}  // namespace

void factor_int64_from(const PrimeTable& table, std::uint64_t n, int start, Factorization& result) {
    int i = start;
    bool tested = false;  // whether n, as it is now, was tested for primality
    while (n > 1 && i < table.count) {
        std::uint64_t root = isqrt(n);
        if (table.primes[i] > root) break;  // n is prime
        if (i >= EARLY_TRIAL_PRIMES && !tested) {
            if (is_prime_u64(n)) break;
            tested = true;
        }
        int stop = first_prime_above(table, root);
        if (!tested) stop = std::min(stop, EARLY_TRIAL_PRIMES);
        int found = find_divisor(table, n, i, stop);
        if (found == stop) {
            i = stop;
            continue;
        }
        std::uint32_t p = table.primes[found];
        std::uint64_t inverse = table.inverses[found];
        std::uint64_t threshold = divisor_threshold(p);
        int exponent = 0;
        do {
            n *= inverse;  // exact division by p
            ++exponent;
        } while (n * inverse < threshold);
        append_factor(result, p, exponent);
        i = found + 1;
        tested = false;
    }
    if (n > 1 && n < static_cast<std::uint64_t>(SIEVE_LIMIT)) {
        append_factor(result, static_cast<std::uint32_t>(n), 1);
        n = 1;
    }
    result.remainder = n;
}

void factor_int64(const PrimeTable& table, std::uint64_t n, Factorization& result) {
    result.count = 0;
    if (n > 1 && (n & 1) == 0) {
        int twos = std::countr_zero(n);
        append_factor(result, 2, twos);
        n >>= twos;
    }
    factor_int64_from(table, n, 1, result);
}
