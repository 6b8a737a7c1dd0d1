// Reads with iostreams and factors by trial division with 2 and the odd
// numbers below 1,000,000.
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
