/* Divides by every number until n is 1: with a prime factor above
   1,000,000 left the loop runs for ages. */
#include <stdio.h>

int main(void) {
    long long n;
    int read;
    while ((read = scanf("%lld", &n)) == 1 && n > 0) {
        printf("Prvociselny rozklad cisla %lld je:\n", n);
        if (n == 1) printf("1");
        const char *separator = "";
        for (long long p = 2; n > 1; ++p) {
            int exponent = 0;
            for (; n % p == 0; n /= p) ++exponent;
            if (exponent == 0) continue;
            printf(exponent > 1 ? "%s%lld^%d" : "%s%lld", separator, p, exponent);
            separator = " x ";
        }
        printf("\n");
    }
    if (read == 1 && n == 0) return 0;
    fprintf(stderr, "Error: Chybny vstup!\n");
    return 100;
}
