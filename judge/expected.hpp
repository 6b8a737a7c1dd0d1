// Expected results, computed in this process by the same entry point as the
// factref program, on memory streams.
//
// The product keeps process-wide state (the digit count of the large
// variant, the C library's rand()), so every call here must be made under
// reference_mutex(), never from two threads at once.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "judge/families.hpp"

struct Expected {
    std::string out;
    std::string err;
    int status = 0;
    double seconds = 0;  // wall time of the in-process run
};

std::mutex& reference_mutex();

// What factref (or factref -big) writes and returns for the input.
void compute_expected(Variant variant, const std::string& input, Expected& expected);

// The instance that factref -generate [-big] -seed=seed writes.
std::string generate_with_factref(Variant variant, std::uint32_t seed);
