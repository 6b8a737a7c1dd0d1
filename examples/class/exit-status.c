/* Like sieve.c, but a malformed input ends with status 1, not 100. */
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#define LIMIT 1000000

/* Has room to spare for the 78,498 primes below LIMIT. */
static int primes[80000];
static int prime_count;

static void sieve(void) {
    static char composite[LIMIT];
    for (long i = 2; i < LIMIT; ++i) {
        if (composite[i]) continue;
        primes[prime_count++] = (int)i;
        /* Starts at the square because a smaller multiple of i has a smaller prime factor and is
           already marked. */
        for (long m = i * i; m < LIMIT; m += i) composite[m] = 1;
    }
}

/* 1: a number in *value; 0: malformed (no digits, negative, too large). */
static int read_number(long long *value) {
    int c = getchar();
    while (c != EOF && isspace(c)) c = getchar();
    int negative = c == '-';
    if (c == '-' || c == '+') c = getchar();
    /* Also rejects a sign with no digit after it, and end of input. */
    if (c == EOF || !isdigit(c)) return 0;
    unsigned long long n = 0;
    for (; c != EOF && isdigit(c); c = getchar()) {
        n = n * 10 + (unsigned)(c - '0');
        if (n > 9223372036854775807ULL) return 0;
    }
    /* Gives back the character that ended the number, so the next call starts with it: "12x"
       yields 12, then a malformed input. */
    if (c != EOF) ungetc(c, stdin);
    /* "-0" passes as zero, while "-5" is malformed. */
    if (negative && n != 0) return 0;
    *value = (long long)n;
    return 1;
}

static void factor(long long n) {
    printf("Prvociselny rozklad cisla %lld je:\n", n);
    if (n == 1) {
        puts("1");
        return;
    }
    const char *separator = "";
    /* The bound follows n as it shrinks: for 12, dividing by 2 twice leaves 3, and 3 * 3 > 3 ends
       the loop with the prime 3 left over. The cast is needed because the square of a prime near
       LIMIT does not fit an int. */
    for (int i = 0; i < prime_count && (long long)primes[i] * primes[i] <= n; ++i) {
        int exponent = 0;
        while (n % primes[i] == 0) {
            n /= primes[i];
            ++exponent;
        }
        if (exponent == 0) continue;
        printf(exponent > 1 ? "%s%d^%d" : "%s%d", separator, primes[i], exponent);
        separator = " x ";
    }
    if (n >= LIMIT) printf("1 x %lld", n); /* glued to the last factor */
    else if (n > 1) printf("%s%lld", separator, n);
    putchar('\n');
}

int main(void) {
    /* Has to come before the first factor() call, which would otherwise find an empty table and
       try no prime. */
    sieve();
    long long n;
    for (;;) {
        if (!read_number(&n)) {
            fputs("Error: Chybny vstup!\n", stderr);
            return 1; /* the error status should be 100 */
        }
        if (n == 0) return 0;
        factor(n);
    }
}
