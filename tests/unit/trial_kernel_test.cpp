// The trial-division kernels at the edge of their divisibility test. For an
// odd prime p of c bits the kernels take p to divide n when
// q = n * inverse(p) mod 2^64 is below 2^(64-c). Below 2^63 the multiples of
// p with the largest quotient come closest to that threshold from below, and
// the values that p does not divide with the smallest q come closest from
// above; both kinds are tried for every odd prime of the table, at every
// place within a block of primes, with each kernel this processor runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "factor64/trial_division.hpp"

namespace {

constexpr std::uint64_t VALUE_LIMIT = std::uint64_t{1} << 63;  // the kernels take n below it

PrimeTable built_table() {
    PrimeTable table;
    build_prime_table(table);
    return table;
}

std::vector<TrialKernel> kernels_of_this_processor() {
    std::vector<TrialKernel> kernels = {TrialKernel::PORTABLE};
    if (best_trial_kernel() != TrialKernel::PORTABLE) kernels.push_back(best_trial_kernel());
    return kernels;
}

const char* kernel_name(TrialKernel kernel) { return kernel == TrialKernel::AVX2 ? "AVX2" : "portable"; }

// The index of the first prime in [from, to) that divides n, by division.
int first_divisor_by_division(const PrimeTable& table, std::uint64_t n, int from, int to) {
    for (int i = from; i < to; ++i)
        if (n % table.primes[i] == 0) return i;
    return to;
}

struct EdgeValue {
    std::uint64_t n;
    std::uint64_t q;  // n * inverse(p) mod 2^64
    bool multiple;
};

// The values at the threshold of the prime p: the two largest multiples below
// 2^63, and the three smallest values that p does not divide.
std::vector<EdgeValue> edge_values(std::uint32_t p) {
    std::vector<EdgeValue> values;
    const std::uint64_t largest_quotient = (VALUE_LIMIT - 1) / p;
    for (std::uint64_t q : {largest_quotient, largest_quotient - 1}) values.push_back({p * q, q, true});
    // q * p == n + 2^64 for the n = q * p mod 2^64 below p; p does not divide
    // 2^64, so q = floor(2^64 / p) + 1 is the smallest such q.
    const std::uint64_t smallest_q = UINT64_MAX / p + 1;
    for (std::uint64_t k = 0; k < 3; ++k) {
        std::uint64_t q = smallest_q + k;
        values.push_back({q * p, q, false});
    }
    return values;
}

// A window of up to 16 primes around index i, within the bit length of
// primes[i] and with primes[i] inside its first full block of eight wherever
// the bit length has eight primes: every lane of the AVX2 kernel sees the edge.
void window_around(int i, int class_start, int class_end, int& from, int& to) {
    from = std::max(class_start, std::min(i - i % 8, class_end - 8));
    to = std::min(class_end, from + 16);
}

TEST(TrialKernel, DivisibilityAtTheThresholdForEveryPrime) {
    const PrimeTable table = built_table();
    const std::vector<TrialKernel> kernels = kernels_of_this_processor();
    int bit_lengths = 0;
    for (int class_start = 1; class_start < table.count; ++bit_lengths) {
        const int class_end = bit_length_class_end(table, class_start);
        // 2^(64-c), written out here so that the values do not depend on the
        // threshold under test.
        const std::uint64_t threshold = std::uint64_t{1} << (64 - std::bit_width(table.primes[class_start]));
        for (int i = class_start; i < class_end; ++i) {
            const std::uint32_t p = table.primes[i];
            int from = 0, to = 0;
            window_around(i, class_start, class_end, from, to);
            for (const EdgeValue& v : edge_values(p)) {
                // The values lie where they should: a test at a threshold one
                // bit lower or higher gives another answer for them.
                ASSERT_EQ(v.n * table.inverses[i], v.q);
                ASSERT_LT(v.n, VALUE_LIMIT);
                if (v.multiple) {
                    ASSERT_TRUE(v.q < threshold && v.q >= threshold / 2) << p;
                } else {
                    ASSERT_TRUE(v.q >= threshold && v.q < 2 * threshold) << p;
                }
                const int expected = first_divisor_by_division(table, v.n, from, to);
                for (TrialKernel kernel : kernels)
                    ASSERT_EQ(find_prime_divisor(table, v.n, from, to, kernel), expected)
                        << "prime " << p << ", value " << v.n << (v.multiple ? " (a multiple)" : "")
                        << ", primes " << from << " to " << to << ", kernel " << kernel_name(kernel);
            }
        }
        class_start = class_end;
    }
    EXPECT_EQ(bit_lengths, 19);  // the odd primes below 2^20 have 2 to 20 bits
}

// The plain walk: every prime of the table in turn, by division.
Factorization plain_factorization(const PrimeTable& table, std::uint64_t n) {
    Factorization result;
    result.count = 0;
    for (int i = 0; i < table.count && n > 1; ++i) {
        int exponent = 0;
        while (n % table.primes[i] == 0) {
            n /= table.primes[i];
            ++exponent;
        }
        if (exponent > 0) result.factors[result.count++] = PrimePower{table.primes[i], exponent};
    }
    result.remainder = n;
    return result;
}

void expect_same(const Factorization& fast, const Factorization& plain, std::uint64_t n, TrialKernel kernel) {
    SCOPED_TRACE(testing::Message() << "value " << n << ", kernel " << kernel_name(kernel));
    ASSERT_EQ(fast.count, plain.count);
    for (int k = 0; k < fast.count; ++k) {
        EXPECT_EQ(fast.factors[k].prime, plain.factors[k].prime);
        EXPECT_EQ(fast.factors[k].exponent, plain.factors[k].exponent);
    }
    EXPECT_EQ(fast.remainder, plain.remainder);
}

// The whole factorization of the largest multiples below 2^63 of the first
// and last primes of every bit length, where the quotient is nearest the
// threshold, and of their squares.
TEST(TrialKernel, FactorsTheLargestMultiplesOfThePrimesAtEveryBitLength) {
    const PrimeTable table = built_table();
    std::vector<std::uint64_t> values;
    for (int class_start = 1; class_start < table.count;) {
        const int class_end = bit_length_class_end(table, class_start);
        for (int i = class_start; i < class_end; ++i) {
            if (i >= class_start + 3 && i < class_end - 3) continue;
            const std::uint64_t p = table.primes[i];
            values.push_back((VALUE_LIMIT - 1) / p * p);
            values.push_back((VALUE_LIMIT - 1) / (p * p) * (p * p));
        }
        class_start = class_end;
    }
    for (std::uint64_t n : values) {
        const Factorization plain = plain_factorization(table, n);
        for (TrialKernel kernel : kernels_of_this_processor()) {
            Factorization fast;
            factor_int64(table, n, fast, kernel);
            expect_same(fast, plain, n, kernel);
        }
    }
}

}  // namespace
