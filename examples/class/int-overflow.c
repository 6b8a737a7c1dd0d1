/* Reads into an int: numbers above 2^31-1 wrap around. */
#include <stdio.h>

int main(void) {
    int n;
    while (scanf("%d", &n) == 1 && n > 0) {
        printf("Prvociselny rozklad cisla %d je:\n", n);
        if (n == 1) printf("1");
        const char *separator = "";
        /* Comparing p with n / p avoids computing p * p, which could overflow an int. Composite p
           never divide, as their prime factors are already gone from n. */
        for (int p = 2; p <= n / p; ++p) {
            int exponent = 0;
            for (; n % p == 0; n /= p) ++exponent;
            if (exponent == 0) continue;
            printf(exponent > 1 ? "%s%d^%d" : "%s%d", separator, p, exponent);
            separator = " x ";
        }
        /* What is left has no divisor up to its square root, so it is prime. */
        if (n > 1) printf("%s%d", separator, n);
        printf("\n");
    }
    if (n == 0) return 0;
    fprintf(stderr, "Error: Chybny vstup!\n");
    return 100;
}
