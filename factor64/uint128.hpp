// 128-bit products, which both supported compilers provide as an extension.
#pragma once

#include <cstdint>

__extension__ typedef unsigned __int128 uint128_t;

inline std::uint64_t mul_high(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint64_t>((static_cast<uint128_t>(a) * b) >> 64);
}
