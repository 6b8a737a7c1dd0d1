// Large-number factorization: decimal digit buffers of up to DIGIT_CAPACITY
// digits, the solver for them, and the check and generator of large
// instances. The arithmetic (digit_buffer, big_value) reads and writes no
// text; big_text is the layer above it.
#pragma once

#include "bignum/big_text.hpp"
#include "bignum/big_value.hpp"
#include "bignum/digit_buffer.hpp"
