/*
 * Points a PrimeTable at the constant arrays built into the program. Nothing is copied or
 * allocated, so each caller can fill its own table and drop it freely.
 */
#include "factor64/prime_table.hpp"
#include "factor64/prime_data.hpp"

static_assert(PRIME_COUNT <= PRIME_CAPACITY);
static_assert(sizeof FACTREF_PRIMES / sizeof FACTREF_PRIMES[0] == PRIME_COUNT);

void build_prime_table(PrimeTable& table) {
    table.primes = FACTREF_PRIMES;
    table.inverses = FACTREF_PRIME_INVERSES;
    table.count = PRIME_COUNT;
    table.group_products = FACTREF_PRIME_GROUP_PRODUCTS;
    table.group_inverses = FACTREF_PRIME_GROUP_INVERSES;
    table.group_starts = FACTREF_PRIME_GROUP_STARTS;
    table.group_count = FACTREF_PRIME_GROUP_COUNT;
}
