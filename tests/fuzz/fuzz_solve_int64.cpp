// Arbitrary bytes as standard input of the 64-bit solver: it must read them
// by the "%lld" rules, answer each number with a correct factorization, and
// end with the right status and message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "factor64/factor64.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    int (*solve)(ByteSource&, ByteSink&, ByteSink&) = solve_int64;
    fuzz::Run run = fuzz::run_solver(solve, data, size);
    fuzz::check_run(run, fuzz::expected_int64(std::string_view(reinterpret_cast<const char*>(data), size)));
    return 0;
}
