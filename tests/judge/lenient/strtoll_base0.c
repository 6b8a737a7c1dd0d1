/* Lenient: strtoll with base 0 over the whole input, one value after the
   other: 0x1A is 26, 010 is 8. */
#include <stdlib.h>

#include "lenient_solve.h"

int main(void) {
    build_primes();
    static char text[1 << 24];
    size_t size = fread(text, 1, sizeof text - 1, stdin);
    text[size] = '\0';
    char* p = text;
    for (;;) {
        char* end;
        long long n = strtoll(p, &end, 0);
        if (end == p) break;
        p = end;
        int taken = take(n);
        if (taken == 0) return 0;
        if (taken < 0) break;
    }
    return bad_input();
}
