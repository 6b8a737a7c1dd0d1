/*
 * Declares the conversion from a positive number to its factorization text.
 */
#pragma once
#include <string>

std::string factor_line(long long n);
