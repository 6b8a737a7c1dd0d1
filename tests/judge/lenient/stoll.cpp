// Lenient: tokens read with >> std::string, each converted by std::stoll
// without its pos: the rest of a token is dropped, so 10.0 is 10 and 1_000
// is 1, and reading goes on.
#include <iostream>
#include <stdexcept>
#include <string>

#include "lenient_solve.h"

int main() {
    build_primes();
    std::string token;
    while (std::cin >> token) {
        long long n = 0;
        try {
            n = std::stoll(token);
        } catch (const std::logic_error&) {
            break;
        }
        int taken = take(n);
        if (taken == 0) return 0;
        if (taken < 0) break;
    }
    return bad_input();
}
