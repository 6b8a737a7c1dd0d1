// Lenient: every number read by std::cin >> long double (whose 64-bit
// mantissa holds every signed 64-bit value), so 10.0 and 1e3 are numbers.
#include <cmath>
#include <iostream>

#include "lenient_solve.h"

int main() {
    build_primes();
    long double x;
    while (std::cin >> x) {
        if (x != std::floor(x) || x >= 9223372036854775808.0L) break;
        int taken = take(static_cast<long long>(x));
        if (taken == 0) return 0;
        if (taken < 0) break;
    }
    return bad_input();
}
