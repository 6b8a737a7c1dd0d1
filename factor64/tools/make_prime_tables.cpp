// Writes the C++ source of the prime tables to standard output: the primes
// below 1,000,000 (sieve of Eratosthenes), their inverses modulo 2^64, and
// the odd primes in groups of consecutive ones whose product stays below
// 2^63, with the inverses of those products. Run once while building, so the
// program itself never sieves.
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr std::size_t LIMIT = 1000000;

std::uint64_t inverse_mod_2_64(std::uint64_t odd) {
    std::uint64_t x = odd;  // correct to 3 bits; each Newton step doubles that
    for (int i = 0; i < 5; ++i) x *= 2 - odd * x;
    return x;
}

}  // namespace

int main() {
    std::vector<bool> composite(LIMIT, false);
    for (std::size_t i = 2; i * i < LIMIT; ++i)
        if (!composite[i])
            for (std::size_t m = 2 * i; m < LIMIT; m += i) composite[m] = true;
    std::vector<std::uint32_t> primes;
    for (std::size_t n = 2; n < LIMIT; ++n)
        if (!composite[n]) primes.push_back(static_cast<std::uint32_t>(n));

    std::printf("// Generated while building; do not edit.\n#include <cstdint>\n\n");
    std::printf("extern const std::uint32_t FACTREF_PRIMES[%zu];\n", primes.size());
    std::printf("extern const std::uint64_t FACTREF_PRIME_INVERSES[%zu];\n\n", primes.size());
    std::printf("const std::uint32_t FACTREF_PRIMES[%zu] = {", primes.size());
    for (std::size_t i = 0; i < primes.size(); ++i) std::printf("%s%u,", i % 12 == 0 ? "\n" : "", primes[i]);
    std::printf("\n};\n\nconst std::uint64_t FACTREF_PRIME_INVERSES[%zu] = {", primes.size());
    for (std::size_t i = 0; i < primes.size(); ++i) {
        std::uint64_t inverse = primes[i] == 2 ? 0 : inverse_mod_2_64(primes[i]);
        std::printf("%s0x%llxu,", i % 6 == 0 ? "\n" : "", static_cast<unsigned long long>(inverse));
    }
    std::printf("\n};\n");

    // Groups of the odd primes, from index 1; the last start is the end.
    std::vector<std::uint64_t> products;
    std::vector<std::size_t> starts;
    for (std::size_t i = 1; i < primes.size();) {
        starts.push_back(i);
        std::uint64_t product = 1;
        while (i < primes.size() && product <= ((std::uint64_t{1} << 63) - 1) / primes[i])
            product *= primes[i++];
        products.push_back(product);
    }
    starts.push_back(primes.size());
    std::printf("\nextern const int FACTREF_PRIME_GROUP_COUNT;\n");
    std::printf("extern const std::uint64_t FACTREF_PRIME_GROUP_PRODUCTS[%zu];\n", products.size());
    std::printf("extern const std::uint64_t FACTREF_PRIME_GROUP_INVERSES[%zu];\n", products.size());
    std::printf("extern const std::int32_t FACTREF_PRIME_GROUP_STARTS[%zu];\n\n", starts.size());
    std::printf("const int FACTREF_PRIME_GROUP_COUNT = %zu;\n", products.size());
    std::printf("const std::uint64_t FACTREF_PRIME_GROUP_PRODUCTS[%zu] = {", products.size());
    for (std::size_t g = 0; g < products.size(); ++g)
        std::printf("%s0x%llxu,", g % 6 == 0 ? "\n" : "", static_cast<unsigned long long>(products[g]));
    std::printf("\n};\n\nconst std::uint64_t FACTREF_PRIME_GROUP_INVERSES[%zu] = {", products.size());
    for (std::size_t g = 0; g < products.size(); ++g)
        std::printf("%s0x%llxu,", g % 6 == 0 ? "\n" : "",
                    static_cast<unsigned long long>(inverse_mod_2_64(products[g])));
    std::printf("\n};\n\nconst std::int32_t FACTREF_PRIME_GROUP_STARTS[%zu] = {", starts.size());
    for (std::size_t g = 0; g < starts.size(); ++g) std::printf("%s%zu,", g % 12 == 0 ? "\n" : "", starts[g]);
    std::printf("\n};\n");
    return std::fflush(stdout) == 0 ? 0 : 1;
}
