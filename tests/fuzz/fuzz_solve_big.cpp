// Arbitrary bytes as standard input of the large-number solver: it must read
// them by its line rules (at most 100 digits a line), answer each line with a
// correct factorization, and end with the right status and message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bignum/bignum.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int (*solve)(ByteSource&, ByteSink&, ByteSink&) = solve_big;
    fuzz::Run run = fuzz::run_solver(solve, data, size);
    fuzz::check_run(run, fuzz::expected_big(std::string_view(reinterpret_cast<const char*>(data), size)));
    return 0;
}
