// The 64-bit and the large-number solver on the same values: for every value
// that both accept, written without leading zeros, they must write the same
// lines. The bytes are read as a list of values (a length byte, then that
// many bytes of the value, most significant first); the solvers get each
// made to lie in 1 ... 2^63-1. The first value is also checked against the
// plain walk.
//
// The same values, over the whole unsigned 64-bit range, pin the kernels
// that must agree with each other or with the oracle: the two trial-division
// kernels (where the processor has the vector one), the primality test, and
// the integer square root.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bignum/bignum.hpp"
#include "factor64/factor64.hpp"
#include "tests/fuzz/fuzz_support.hpp"
#include "tests/reference/reference.hpp"

namespace {

std::vector<std::uint64_t> values_of(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint64_t> values;
    std::size_t at = 0;
    while (at < size) {
        std::size_t length = data[at++] % 8 + 1;
        std::uint64_t value = 0;
        for (std::size_t k = 0; k < length && at < size; ++k) value = value << 8 | data[at++];
        values.push_back(value);
    }
    return values;
}

std::uint64_t solver_value(std::uint64_t raw) {
    std::uint64_t value = raw & ((std::uint64_t{1} << 63) - 1);
    return value == 0 ? 1 : value;
}

void check_kernels(std::uint64_t raw) {
    const std::uint64_t root = isqrt_u64(raw);
    FUZZ_CHECK(
        root <= 0xFFFFFFFFu && root * root <= raw && (root == 0xFFFFFFFFu || (root + 1) * (root + 1) > raw),
        "isqrt_u64(%llu) = %llu", static_cast<unsigned long long>(raw),
        static_cast<unsigned long long>(root));
    FUZZ_CHECK(is_prime_u64(raw) == plain_is_prime(raw), "is_prime_u64 is wrong on %llu",
               static_cast<unsigned long long>(raw));

    static PrimeTable table;
    static bool ready = false;
    if (!ready) {
        build_prime_table(table);
        ready = true;
    }
    if (table.kernel == TRIAL_KERNEL_PORTABLE) return;  // only one kernel here
    const std::uint64_t n = solver_value(raw);
    Factorization fast;
    Factorization portable;
    factor_int64(table, n, fast);
    PrimeTable plain_table = table;
    plain_table.kernel = TRIAL_KERNEL_PORTABLE;
    factor_int64(plain_table, n, portable);
    bool same = fast.count == portable.count && fast.remainder == portable.remainder;
    for (int k = 0; same && k < fast.count; ++k)
        same = fast.factors[k].prime == portable.factors[k].prime &&
               fast.factors[k].exponent == portable.factors[k].exponent;
    FUZZ_CHECK(same, "the trial-division kernels differ on %llu", static_cast<unsigned long long>(n));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint64_t> values = values_of(data, size);
    std::string input;
    for (std::uint64_t raw : values) {
        check_kernels(raw);
        input += std::to_string(solver_value(raw)) + "\n";
    }
    input += "0\n";

    int (*solve64)(ByteSource&, ByteSink&, ByteSink&) = solve_int64;
    int (*solve_large)(ByteSource&, ByteSink&, ByteSink&) = solve_big;
    const fuzz::Run small = fuzz::run_solver(solve64, input.data(), input.size());
    const fuzz::Run large = fuzz::run_solver(solve_large, input.data(), input.size());
    fuzz::check_run(small, fuzz::expected_int64(input));
    fuzz::check_run(large, fuzz::expected_big(input));
    FUZZ_CHECK(small.out == large.out, "the solvers differ on\n%s\n64-bit:\n%s\nlarge:\n%s", input.c_str(),
               small.out.c_str(), large.out.c_str());

    if (!values.empty()) {
        const std::string plain = reference_lines_int64(static_cast<std::int64_t>(solver_value(values[0])));
        FUZZ_CHECK(small.out.compare(0, plain.size(), plain) == 0, "the plain walk writes\n%s",
                   plain.c_str());
    }
    return 0;
}
