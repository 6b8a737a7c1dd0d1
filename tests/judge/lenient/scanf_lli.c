/* Lenient: scanf("%lli") takes a base from the prefix: 0x1A is 26, 010 is 8. */
#include "lenient_solve.h"

int main(void) {
    build_primes();
    long long n;
    while (scanf("%lli", &n) == 1) {
        int taken = take(n);
        if (taken == 0) return 0;
        if (taken < 0) break;
    }
    return bad_input();
}
