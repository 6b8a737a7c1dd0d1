#include "factor64/prime_table.hpp"
#include "factor64/prime_data.hpp"
#include "factor64/trial_division.hpp"

static_assert(PRIME_COUNT <= PRIME_CAPACITY);
static_assert(sizeof FACTREF_PRIMES / sizeof FACTREF_PRIMES[0] == PRIME_COUNT);

void build_prime_table(PrimeTable& table) {
    table.primes = FACTREF_PRIMES;
    table.inverses = FACTREF_PRIME_INVERSES;
    table.count = PRIME_COUNT;
    table.kernel = best_trial_kernel();
    table.group_products = FACTREF_PRIME_GROUP_PRODUCTS;
    table.group_inverses = FACTREF_PRIME_GROUP_INVERSES;
    table.group_starts = FACTREF_PRIME_GROUP_STARTS;
    table.group_count = FACTREF_PRIME_GROUP_COUNT;
}

int best_trial_kernel() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const int kernel = __builtin_cpu_supports("avx2") ? TRIAL_KERNEL_AVX2 : TRIAL_KERNEL_PORTABLE;
    return kernel;
#else
    return TRIAL_KERNEL_PORTABLE;
#endif
}
