// Prints the factors below 1,000,000 and forgets what is left above them.
#include <iostream>

int main() {
    long long n = 0;
    while (std::cin >> n && n > 0) {
        std::cout << "Prvociselny rozklad cisla " << n << " je:\n";
        if (n == 1) std::cout << "1";
        const char* separator = "";
        // The limit p <= n shrinks with n: 12 becomes 3 after 2^2, then 1 after 3, and the loop
        // stops.
        for (long long p = 2; p < 1000000 && p <= n; ++p) {
            int exponent = 0;
            for (; n % p == 0; n /= p) ++exponent;
            if (exponent == 0) continue;
            std::cout << separator << p;
            if (exponent > 1) std::cout << '^' << exponent;
            separator = " x ";
        }
        std::cout << '\n';
    }
    // The stream has to be tested as well, because a failed extraction of non-numeric text also
    // stores 0 in n.
    if (std::cin && n == 0) return 0;
    std::cerr << "Error: Chybny vstup!\n";
    return 100;
}
