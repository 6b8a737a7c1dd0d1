/* A semicolon is missing: this does not compile. */
#include <stdio.h>

int main(void) {
    long long n;
    while (scanf("%lld", &n) == 1 && n != 0)
        printf("Prvociselny rozklad cisla %lld je:\n", n)
    return 0;
}
