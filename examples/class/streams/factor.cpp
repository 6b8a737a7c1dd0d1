/*
 * Turns a number into its factorization text by trial division over a table of primes. The table
 * is built by a sieve on the first call that needs it and then reused, so later calls pay only for
 * the divisions.
 */
#include "factor.hpp"

#include <vector>

namespace {

constexpr long long LIMIT = 1000000;

const std::vector<long long>& primes() {
    // A local static is initialized once, even when several threads make the first call together.
    static const std::vector<long long> table = [] {
        std::vector<bool> composite(LIMIT);
        std::vector<long long> found;
        for (long long i = 2; i < LIMIT; ++i) {
            if (composite[i]) continue;
            found.push_back(i);
            for (long long m = i * i; m < LIMIT; m += i) composite[m] = true;
        }
        return found;
    }();
    return table;
}

}  // namespace

std::string factor_line(long long n) {
    if (n == 1) return "1";
    std::string line;
    for (long long p : primes()) {
        // p is below 1,000,000, so its square stays below 10^12 and cannot overflow.
        if (p * p > n) break;
        int exponent = 0;
        for (; n % p == 0; n /= p) ++exponent;
        if (exponent == 0) continue;
        if (!line.empty()) line += " x ";
        line += std::to_string(p);
        if (exponent > 1) line += "^" + std::to_string(exponent);
    }
    if (n >= LIMIT) return line + "1 x " + std::to_string(n);  // glued to the last factor
    if (n > 1) line += (line.empty() ? "" : " x ") + std::to_string(n);
    return line;
}
