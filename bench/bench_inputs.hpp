// The benchmark inputs, drawn from std::mt19937_64 with fixed seeds so that
// every run (the kernel benchmarks and the files made by make_inputs) sees
// the same numbers. Primes come from the test oracle's primality test, so the
// inputs do not depend on the code being measured.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/reference/oracle.hpp"

namespace bench {

inline constexpr std::uint64_t SEED_UNIFORM = 0x5eed0001;
inline constexpr std::uint64_t SEED_PRIMES = 0x5eed0002;
inline constexpr std::uint64_t SEED_SEMIPRIMES = 0x5eed0003;
inline constexpr std::uint64_t SEED_BIG = 0x5eed0004;
inline constexpr std::uint64_t SEED_CANDIDATES = 0x5eed0005;
inline constexpr std::uint64_t SEED_SMOOTH = 0x5eed0006;

inline constexpr std::size_t UNIFORM_COUNT = 200000;
inline constexpr std::size_t PRIME_COUNT = 20000;
inline constexpr std::size_t SEMIPRIME_COUNT = 5000;
inline constexpr std::size_t BIG_COUNT = 5;
inline constexpr int BIG_DIGITS = 100;

// Uniform in [lo, hi] (hi - lo < 2^64 - 1).
inline std::uint64_t uniform_in(std::mt19937_64& rng, std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(rng);
}

// A random prime in [lo, hi).
inline std::uint64_t random_prime(std::mt19937_64& rng, std::uint64_t lo, std::uint64_t hi) {
    for (;;) {
        std::uint64_t n = uniform_in(rng, lo, hi - 1) | 1;
        if (n < hi && plain_is_prime(n)) return n;
    }
}

// 2 .. 2^63 - 1.
inline std::vector<std::uint64_t> uniform_numbers(std::size_t count) {
    std::mt19937_64 rng(SEED_UNIFORM);
    std::vector<std::uint64_t> v(count);
    for (auto& n : v) n = uniform_in(rng, 2, (std::uint64_t{1} << 63) - 1);
    return v;
}

// Primes in [2^62, 2^63).
inline std::vector<std::uint64_t> large_primes(std::size_t count) {
    std::mt19937_64 rng(SEED_PRIMES);
    std::vector<std::uint64_t> v(count);
    for (auto& n : v) n = random_prime(rng, std::uint64_t{1} << 62, std::uint64_t{1} << 63);
    return v;
}

// p * q with p prime in [2^30, 2^31) and q prime in [2^31, 2^32).
inline std::vector<std::uint64_t> semiprimes(std::size_t count) {
    std::mt19937_64 rng(SEED_SEMIPRIMES);
    std::vector<std::uint64_t> v(count);
    for (auto& n : v) {
        std::uint64_t p = random_prime(rng, std::uint64_t{1} << 30, std::uint64_t{1} << 31);
        std::uint64_t q = random_prime(rng, std::uint64_t{1} << 31, std::uint64_t{1} << 32);
        n = p * q;
    }
    return v;
}

// A random decimal string of the given length whose first digit is not zero.
inline std::string random_digits(std::mt19937_64& rng, int length) {
    std::string s;
    s += static_cast<char>('1' + uniform_in(rng, 0, 8));
    for (int i = 1; i < length; ++i) s += static_cast<char>('0' + uniform_in(rng, 0, 9));
    return s;
}

// Random 100-digit numbers.
inline std::vector<std::string> big_numbers(std::size_t count) {
    std::mt19937_64 rng(SEED_BIG);
    std::vector<std::string> v(count);
    for (auto& s : v) s = random_digits(rng, BIG_DIGITS);
    return v;
}

// Candidates as the large-instance generator draws them: a length from 12 to
// 98, a first digit from 1 to 9, then any digits. Nearly all are rejected.
inline std::vector<std::string> generator_candidates(std::size_t count) {
    std::mt19937_64 rng(SEED_CANDIDATES);
    std::vector<std::string> v(count);
    for (auto& s : v) s = random_digits(rng, static_cast<int>(uniform_in(rng, 12, 98)));
    return v;
}

// Products of random primes below 10^6 with at least min_digits digits and at
// most 100: values that the instance check accepts.
inline std::vector<std::string> smooth_numbers(std::size_t count, int min_digits) {
    std::mt19937_64 rng(SEED_SMOOTH);
    std::vector<std::string> v(count);
    for (auto& s : v) {
        for (;;) {
            s.assign(1, '1');
            while (static_cast<int>(s.size()) < min_digits) {
                std::uint64_t p = 0;
                do p = uniform_in(rng, 2, 999999);
                while (!plain_is_prime(p));
                s = decimal_multiply(s, static_cast<std::uint32_t>(p));
            }
            if (s.size() <= 100) break;
        }
    }
    return v;
}

}  // namespace bench
