// Google Benchmark programs for factref's kernels, each beside its plain
// reference version where that is cheap enough to time:
//   - the prime table (build_prime_table; the plain sieve into int flags);
//   - 64-bit factorization (factor_int64; reference_lines_int64) of uniform
//     random numbers, of primes in [2^62, 2^63) and of products of a prime in
//     [2^30, 2^31) and one in [2^31, 2^32);
//   - large-number trial division (big_factor; reference_lines_big) on random
//     100-digit values and on 100-digit products of primes below 10^6;
//   - the large instance check (check_big_instance;
//     reference_check_big_instance) on candidates as the generator draws them
//     and on accepted values.
// The inputs are those of bench_inputs.hpp, the same numbers as run.sh uses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_inputs.hpp"
#include "bignum/big_value.hpp"
#include "bignum/bignum.hpp"
#include "factor64/factor64.hpp"
#include "tests/reference/reference.hpp"

namespace {

// ---- inputs, made once on first use --------------------------------------

enum class Kind { uniform, prime, semiprime };

const std::vector<std::uint64_t>& numbers_of(Kind kind) {
    static const std::vector<std::uint64_t> uniform = bench::uniform_numbers(20000);
    static const std::vector<std::uint64_t> primes = bench::large_primes(2000);
    static const std::vector<std::uint64_t> semi = bench::semiprimes(1000);
    switch (kind) {
        case Kind::uniform: return uniform;
        case Kind::prime: return primes;
        case Kind::semiprime: break;
    }
    return semi;
}

enum class BigKind { random100, smooth100 };

const std::vector<std::string>& big_texts(BigKind kind) {
    static const std::vector<std::string> random100 = bench::big_numbers(64);
    static const std::vector<std::string> smooth100 = bench::smooth_numbers(64, 94);
    return kind == BigKind::random100 ? random100 : smooth100;
}

std::vector<BigValue> big_values(BigKind kind) {
    std::vector<BigValue> values;
    for (const std::string& text : big_texts(kind)) {
        DigitBuffer buffer;
        if (digits_parse(text.c_str(), buffer) != 0) std::abort();
        values.push_back(big_from_digits(buffer));
    }
    return values;
}

enum class CheckKind { candidates, accepted };

const std::vector<std::string>& check_texts(CheckKind kind) {
    static const std::vector<std::string> candidates = bench::generator_candidates(1024);
    static const std::vector<std::string> accepted = bench::smooth_numbers(64, 12);
    return kind == CheckKind::candidates ? candidates : accepted;
}

// ---- the prime table -----------------------------------------------------

void BM_build_prime_table(benchmark::State& state) {
    for (auto _ : state) {
        PrimeTable table;
        build_prime_table(table);
        benchmark::DoNotOptimize(table);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_build_prime_table);

// The plain sieve: int flags for every number below 1,000,000, marks from 2i
// for every unmarked i up to 999, then the primes collected in order.
void BM_plain_sieve(benchmark::State& state) {
    std::vector<int> flags(1000000);
    std::vector<int> primes(80000);
    for (auto _ : state) {
        std::fill(flags.begin(), flags.end(), 0);
        for (int i = 2; i <= 999; ++i)
            if (flags[static_cast<std::size_t>(i)] == 0)
                for (int m = 2 * i; m < 1000000; m += i) flags[static_cast<std::size_t>(m)] = 1;
        int count = 0;
        for (int n = 2; n < 1000000; ++n)
            if (flags[static_cast<std::size_t>(n)] == 0) primes[static_cast<std::size_t>(count++)] = n;
        benchmark::DoNotOptimize(count);
        benchmark::DoNotOptimize(primes.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel("the plain algorithm, int flags");
}
BENCHMARK(BM_plain_sieve)->Unit(benchmark::kMicrosecond);

// ---- 64-bit factorization ------------------------------------------------

void BM_factor_int64(benchmark::State& state, Kind kind) {
    const std::vector<std::uint64_t>& numbers = numbers_of(kind);
    PrimeTable table;
    build_prime_table(table);
    std::size_t i = 0;
    for (auto _ : state) {
        Factorization result;
        factor_int64(table, numbers[i], result);
        benchmark::DoNotOptimize(result);
        if (++i == numbers.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_factor_int64, uniform, Kind::uniform);
BENCHMARK_CAPTURE(BM_factor_int64, prime_2p62, Kind::prime);
BENCHMARK_CAPTURE(BM_factor_int64, semiprime_2p31, Kind::semiprime);

// The plain walk with hardware division by every prime, and the text of the
// two output lines (which factor_int64 leaves to its caller).
void BM_reference_lines_int64(benchmark::State& state, Kind kind) {
    const std::vector<std::uint64_t>& numbers = numbers_of(kind);
    reference_primes();
    std::size_t i = 0;
    for (auto _ : state) {
        std::string lines = reference_lines_int64(static_cast<std::int64_t>(numbers[i]));
        benchmark::DoNotOptimize(lines);
        if (++i == numbers.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_reference_lines_int64, uniform, Kind::uniform)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_reference_lines_int64, prime_2p62, Kind::prime)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_reference_lines_int64, semiprime_2p31, Kind::semiprime)->Unit(benchmark::kMicrosecond);

// ---- large-number trial division -------------------------------------------

void BM_big_factor(benchmark::State& state, BigKind kind) {
    const std::vector<BigValue> values = big_values(kind);
    PrimeTable table;
    build_prime_table(table);
    std::size_t i = 0;
    for (auto _ : state) {
        BigFactorization result;
        big_factor(table, values[i], result);
        benchmark::DoNotOptimize(result);
        if (++i == values.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_big_factor, random_100_digits, BigKind::random100)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_big_factor, smooth_94_to_100_digits, BigKind::smooth100)->Unit(benchmark::kMicrosecond);

// The plain walk over the decimal digits: every_integer tries every j up to
// 999,999 (about 10^8 digit steps for 100 digits); primes_only gives the same
// lines.
void BM_reference_lines_big(benchmark::State& state, BigKind kind, BigWalk walk) {
    const std::vector<std::string>& texts = big_texts(kind);
    reference_primes();
    std::size_t i = 0;
    for (auto _ : state) {
        std::string lines = reference_lines_big(texts[i], walk);
        benchmark::DoNotOptimize(lines);
        if (++i == texts.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_reference_lines_big, random_100_digits_every_integer, BigKind::random100,
                  BigWalk::every_integer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_reference_lines_big, random_100_digits_primes_only, BigKind::random100,
                  BigWalk::primes_only)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// ---- the large instance check ----------------------------------------------

void BM_check_big_instance(benchmark::State& state, CheckKind kind) {
    const std::vector<std::string>& texts = check_texts(kind);
    std::size_t i = 0;
    int accepted = 0;
    for (auto _ : state) {
        int code = check_big_instance(texts[i].c_str());
        accepted += code == check_code(BigCheck::ACCEPTED);
        benchmark::DoNotOptimize(code);
        if (++i == texts.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["accepted"] = benchmark::Counter(accepted, benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_check_big_instance, generator_candidates, CheckKind::candidates)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_check_big_instance, accepted_12_to_17_digits, CheckKind::accepted)
    ->Unit(benchmark::kMicrosecond);

void BM_reference_check_big_instance(benchmark::State& state, CheckKind kind, BigWalk walk) {
    const std::vector<std::string>& texts = check_texts(kind);
    reference_primes();
    std::size_t i = 0;
    for (auto _ : state) {
        int code = reference_check_big_instance(texts[i], walk);
        benchmark::DoNotOptimize(code);
        if (++i == texts.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_reference_check_big_instance, generator_candidates_every_integer, CheckKind::candidates,
                  BigWalk::every_integer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);
BENCHMARK_CAPTURE(BM_reference_check_big_instance, generator_candidates_primes_only, CheckKind::candidates,
                  BigWalk::primes_only)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(16);

}  // namespace

BENCHMARK_MAIN();
