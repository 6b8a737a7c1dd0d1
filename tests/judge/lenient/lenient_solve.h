/* The part that every lenient-reader candidate shares and gets right: the
   factor lines and the error ending, as factref writes them. Only the
   reading differs between the candidates. C and C++. */
#ifndef LENIENT_SOLVE_H
#define LENIENT_SOLVE_H

#include <stdio.h>

#define SIEVE_LIMIT 1000000

static int primes[80000];
static int prime_count;

static void build_primes(void) {
    static char composite[SIEVE_LIMIT];
    for (int i = 2; i < SIEVE_LIMIT; ++i) {
        if (composite[i]) continue;
        primes[prime_count++] = i;
        for (long long m = (long long)i * i; m < SIEVE_LIMIT; m += i) composite[m] = 1;
    }
}

static void answer(long long n) {
    printf("Prvociselny rozklad cisla %lld je:\n", n);
    if (n == 1) {
        puts("1");
        return;
    }
    int first = 1;
    for (int i = 0; i < prime_count && primes[i] <= n; ++i) {
        int p = primes[i];
        int e = 0;
        while (n % p == 0) {
            n /= p;
            ++e;
        }
        if (e == 0) continue;
        if (!first) fputs(" x ", stdout);
        if (e > 1) {
            printf("%d^%d", p, e);
        } else {
            printf("%d", p);
        }
        first = 0;
    }
    if (n > 1) printf("1 x %lld", n);
    putchar('\n');
}

static int bad_input(void) {
    fflush(stdout);
    fputs("Error: Chybny vstup!\n", stderr);
    return 100;
}

/* What a value read means: 1 go on (answered), 0 the end, -1 bad input. */
static int take(long long n) {
    if (n == 0) return 0;
    if (n < 0) return -1;
    answer(n);
    return 1;
}

#endif
