#include <gtest/gtest.h>

#include <random>

#include "factor64/factor64.hpp"
#include "tests/reference/reference.hpp"

namespace {

std::string fast_lines(std::int64_t n) {
    std::string text = std::to_string(n) + "\n0\n";
    ByteSource in;
    source_from_memory(in, text.data(), text.size());
    std::string out, err;
    ByteSink out_sink, err_sink;
    sink_to_memory(out_sink, out);
    sink_to_memory(err_sink, err);
    EXPECT_EQ(solve_int64(in, out_sink, err_sink), 0);
    return out;
}

TEST(Smoke, AgreesWithReference) {
    std::mt19937_64 rng(1);
    for (int i = 0; i < 200; ++i) {
        std::int64_t n = static_cast<std::int64_t>(rng() >> 1);
        ASSERT_EQ(fast_lines(n), reference_lines_int64(n)) << n;
    }
}

}  // namespace
