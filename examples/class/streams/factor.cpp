#include "factor.hpp"

namespace {

constexpr long long LIMIT = 1000000;

void take(long long& n, long long p, std::string& line) {
    int exponent = 0;
    while (n % p == 0) {
        n /= p;
        ++exponent;
    }
    if (exponent == 0) return;
    if (!line.empty()) line += " x ";
    line += std::to_string(p);
    if (exponent > 1) line += "^" + std::to_string(exponent);
}

}  // namespace

std::string factor_line(long long n) {
    if (n == 1) return "1";
    std::string line;
    take(n, 2, line);
    for (long long p = 3; p < LIMIT && p * p <= n; p += 2) take(n, p, line);
    if (n >= LIMIT) return line + "1 x " + std::to_string(n);
    if (n > 1) line += (line.empty() ? "" : " x ") + std::to_string(n);
    return line;
}
