// Trial division by the primes below SIEVE_LIMIT, with the results of the
// plain walk (divide by every prime in turn until the value is used up) but
// far less work:
//  - divisibility by an odd prime p is tested with its inverse modulo 2^64,
//    without a division (see divisibility_threshold);
//  - the walk ends once p * p exceeds what is left, which is then 1 or prime;
//  - what is left is tested for primality before the long part of the walk.
// A prime left below SIEVE_LIMIT is a factor, anything else the remainder.
#include <algorithm>

#include "factor64/primality.hpp"
#include "factor64/trial_division.hpp"

#if FACTREF_AVX2_KERNEL
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// Primes tried before the first primality test of what is left: small
// factors are common and cheaper to find than to rule out.
constexpr int EARLY_TRIAL_PRIMES = 48;

// Index of the first prime above bound (table.count when there is none).
int first_prime_above(const PrimeTable& table, std::uint64_t bound) {
    if (bound >= static_cast<std::uint64_t>(SIEVE_LIMIT)) return table.count;
    const std::uint32_t* end = table.primes + table.count;
    return static_cast<int>(std::upper_bound(table.primes, end, static_cast<std::uint32_t>(bound)) -
                            table.primes);
}

// Index of the first prime in [from, to) that divides n, or to; the primes
// in the range have one bit length, so they share the threshold.
int find_in_class_portable(const std::uint64_t* inverses, std::uint64_t n, int from, int to,
                           std::uint64_t threshold) {
    int i = from;
    // Blocks of eight without a branch per prime.
    for (; i + 8 <= to; i += 8) {
        unsigned hits = 0;
        for (int k = 0; k < 8; ++k) hits += n * inverses[i + k] < threshold;
        if (hits != 0) break;
    }
    for (; i < to; ++i)
        if (n * inverses[i] < threshold) return i;
    return to;
}

#if FACTREF_AVX2_KERNEL
// The same with AVX2, four primes to a vector. The test needs only the high
// half of q = n * inverse (mod 2^64), since the threshold is 2^44 or more:
// with n = nh * 2^32 + nl and inverse = ih * 2^32 + il,
//   high(q) = high(nl * il) + nl * ih + nh * il   (mod 2^32),
// three 32 x 32-bit products that AVX2 multiplies four at a time.
__attribute__((target("avx2"))) inline __m256i divisible_lanes(__m256i inverse, __m256i n_low, __m256i n_high,
                                                               __m256i mask) {
    __m256i low_products = _mm256_mul_epu32(n_low, inverse);
    __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(n_low, _mm256_srli_epi64(inverse, 32)),
                                     _mm256_mul_epu32(n_high, inverse));
    __m256i high = _mm256_add_epi64(_mm256_srli_epi64(low_products, 32), cross);
    return _mm256_cmpeq_epi64(_mm256_and_si256(high, mask), _mm256_setzero_si256());
}

__attribute__((target("avx2"))) int find_in_class_avx2(const std::uint64_t* inverses, std::uint64_t n,
                                                       int from, int to, std::uint64_t threshold) {
    const __m256i n_low = _mm256_set1_epi64x(static_cast<long long>(n & 0xFFFFFFFFu));
    const __m256i n_high = _mm256_set1_epi64x(static_cast<long long>(n >> 32));
    // high(q) < threshold / 2^32 exactly when these bits of high(q) are clear.
    const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(0xFFFFFFFFu & ~((threshold >> 32) - 1)));
    int i = from;
    for (; i + 8 <= to; i += 8) {
        __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inverses + i));
        __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(inverses + i + 4));
        __m256i hits = _mm256_or_si256(divisible_lanes(first, n_low, n_high, mask),
                                       divisible_lanes(second, n_low, n_high, mask));
        if (!_mm256_testz_si256(hits, hits)) break;
    }
    return find_in_class_portable(inverses, n, i, to, threshold);
}

// Whether the processor has AVX2 and the operating system saves the 256-bit
// registers, asked of the processor itself: cpuid leaf 1 for OSXSAVE and AVX,
// XCR0 for the saved register state, leaf 7 for AVX2.
bool processor_runs_avx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    const unsigned osxsave_and_avx = (1u << 27) | (1u << 28);
    if ((ecx & osxsave_and_avx) != osxsave_and_avx) return false;
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    static_cast<void>(xcr0_high);
    const unsigned sse_and_ymm_state = (1u << 1) | (1u << 2);
    if ((xcr0_low & sse_and_ymm_state) != sse_and_ymm_state) return false;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 5)) != 0;
}
#endif

TrialKernel detect_trial_kernel() {
#if FACTREF_AVX2_KERNEL
    if (processor_runs_avx2()) return TrialKernel::AVX2;
#endif
    return TrialKernel::PORTABLE;
}

void append_factor(Factorization& result, std::uint32_t prime, int exponent) {
    result.factors[result.count++] = PrimePower{prime, exponent};
}

}  // namespace

TrialKernel best_trial_kernel() {
    static const TrialKernel kernel = detect_trial_kernel();
    return kernel;
}

int find_prime_divisor(const PrimeTable& table, std::uint64_t n, int from, int to, TrialKernel kernel) {
#if !FACTREF_AVX2_KERNEL
    static_cast<void>(kernel);  // only the portable kernel is compiled in
#endif
    int i = from;
    while (i < to) {
        std::uint32_t p = table.primes[i];
        std::uint64_t threshold = divisibility_threshold(p);
        int class_end = std::min(to, bit_length_class_end(table, i));
#if FACTREF_AVX2_KERNEL
        if (kernel == TrialKernel::AVX2)
            i = find_in_class_avx2(table.inverses, n, i, class_end, threshold);
        else
#endif
            i = find_in_class_portable(table.inverses, n, i, class_end, threshold);
        if (i < class_end) return i;
    }
    return to;
}

int bit_length_class_end(const PrimeTable& table, int index) {
    return first_prime_above(table, (std::uint64_t{1} << std::bit_width(table.primes[index])) - 1);
}

void factor_int64_from(const PrimeTable& table, std::uint64_t n, int start, Factorization& result,
                       TrialKernel kernel) {
    int i = start;
    bool tested = false;  // whether n, as it is now, was tested for primality
    while (n > 1 && i < table.count) {
        std::uint64_t root = isqrt_u64(n);
        if (table.primes[i] > root) break;  // n is prime
        if (i >= EARLY_TRIAL_PRIMES && !tested) {
            if (is_prime_u64(n)) break;
            tested = true;
        }
        int stop = first_prime_above(table, root);
        if (!tested) stop = std::min(stop, EARLY_TRIAL_PRIMES);
        int found = find_prime_divisor(table, n, i, stop, kernel);
        if (found == stop) {
            i = stop;
            continue;
        }
        std::uint32_t p = table.primes[found];
        std::uint64_t inverse = table.inverses[found];
        std::uint64_t threshold = divisibility_threshold(p);
        int exponent = 0;
        do {
            n *= inverse;  // exact division by p
            ++exponent;
        } while (n * inverse < threshold);
        append_factor(result, p, exponent);
        i = found + 1;
        tested = false;
    }
    if (n > 1 && n < static_cast<std::uint64_t>(SIEVE_LIMIT)) {
        append_factor(result, static_cast<std::uint32_t>(n), 1);
        n = 1;
    }
    result.remainder = n;
}

void factor_int64(const PrimeTable& table, std::uint64_t n, Factorization& result, TrialKernel kernel) {
    result.count = 0;
    if (n > 1 && (n & 1) == 0) {
        int twos = std::countr_zero(n);
        append_factor(result, 2, twos);
        n >>= twos;
    }
    factor_int64_from(table, n, 1, result, kernel);
}
