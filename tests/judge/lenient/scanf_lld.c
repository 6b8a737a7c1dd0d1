/* Correct: scanf("%lld") reads exactly as factref does. */
#include "lenient_solve.h"

int main(void) {
    build_primes();
    long long n;
    while (scanf("%lld", &n) == 1) {
        int taken = take(n);
        if (taken == 0) return 0;
        if (taken < 0) break;
    }
    return bad_input();
}
