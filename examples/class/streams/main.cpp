// Reads with iostreams; factor.cpp divides by a table of the primes below
// 1,000,000, built once.
#include <iostream>
#include <string>

#include "factor.hpp"

int main() {
    std::ios::sync_with_stdio(false);
    long long n = 0;
    while (std::cin >> n) {
        if (n < 0) break;
        if (n == 0) return 0;
        std::cout << "Prvociselny rozklad cisla " << n << " je:\n" << factor_line(n) << '\n';
    }
    std::cout.flush();
    std::cerr << "Error: Chybny vstup!\n";
    return 100;
}
