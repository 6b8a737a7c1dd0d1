/*
 * Writes one to fifteen random products of table primes, one per line, then the 0 that ends an
 * instance. The values depend on the order of the rand() calls, so reordering them changes what a
 * seed produces.
 */
#include <cstdlib>

#include "factor64/int64_text.hpp"

int generate_int64(ByteSink& out) {
    PrimeTable table;
    build_prime_table(table);
    const double k = table.count;
    const int count = std::rand() % 15;
    const int small = static_cast<int>(0.001 * k);       // first factor from 2 ... 397
    const int limit_index = static_cast<int>(0.75 * k);  // growth limit 731233
    const int wide = static_cast<int>(0.25 * k);         // further factors from 2 ... 220063
    const std::int64_t growth_limit = table.primes[limit_index];
    for (int i = 0; i <= count; ++i) {
        const int e = std::rand();
        std::int64_t value = table.primes[std::rand() % small];
        int budget = e % 5 + 1;
        // At most 731233 before a multiplication by at most 220063, so a product stays below 2^38.
        while (value <= growth_limit) {
            value *= table.primes[std::rand() % wide];
            if (--budget == 0) break;
        }
        sink_write_int(out, value);
        sink_put(out, '\n');
    }
    sink_write(out, "0\n", 2);
    sink_flush(out);
    return out.error != 0 ? EXIT_WRITE_FAILED : 0;
}

int generate_int64() { return generate_int64(standard_streams().out); }
