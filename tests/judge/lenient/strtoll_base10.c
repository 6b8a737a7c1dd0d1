/* Lenient: tokens split at white space, each read by strtoll with base 10
   without a look at where the number ended: the rest of a token is dropped,
   so 1_000 is 1 and 10.0 is 10, and reading goes on. */
#include <ctype.h>
#include <stdlib.h>

#include "lenient_solve.h"

int main(void) {
    build_primes();
    static char token[1 << 20];
    for (;;) {
        int c = getchar();
        while (c != EOF && isspace(c)) c = getchar();
        size_t size = 0;
        while (c != EOF && !isspace(c) && size < sizeof token - 1) {
            token[size++] = (char)c;
            c = getchar();
        }
        if (size == 0) break;
        token[size] = '\0';
        char* end;
        long long n = strtoll(token, &end, 10);
        if (end == token) break;
        int taken = take(n);
        if (taken == 0) return 0;
        if (taken < 0) break;
    }
    return bad_input();
}
