// Inputs and expected outputs for bench/run.sh.
//
//   factref_bench_inputs make DIR
//       writes into DIR, with fixed seeds (see bench_inputs.hpp):
//         uniform.in     200,000 uniform random numbers from 2 to 2^63-1
//         primes.in      20,000 random primes in [2^62, 2^63)
//         semiprimes.in  5,000 products p*q, p prime in [2^30, 2^31), q prime in [2^31, 2^32)
//         big.in         five random 100-digit numbers (input of factref -big)
//       each one number a line and ending with the line 0, and beside each
//       NAME.in a NAME.numbers with the same numbers but without the final 0,
//       the input of GNU factor.
//
//   factref_bench_inputs expect < FACTOR_OUTPUT > EXPECTED
//       turns the output of GNU factor ("n: p1 p2 ...", one line a number)
//       into the two lines factref writes for n: its prime factors below
//       1,000,000 as "p" or "p^e" joined by " x ", then "1 x r" for the product
//       r of the larger ones (directly after the factors, without a
//       separator), or the line 1 for n = 1.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_inputs.hpp"
#include "tests/reference/oracle.hpp"

namespace {

bool write_file(const std::string& path, const std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::fprintf(stderr, "factref_bench_inputs: cannot open %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "factref_bench_inputs: cannot write %s\n", path.c_str());
    return ok;
}

// NAME.in (with the final 0) and NAME.numbers (without it).
bool write_pair(const std::string& dir, const char* name, const std::vector<std::string>& numbers) {
    std::string text;
    for (const std::string& n : numbers) {
        text += n;
        text += '\n';
    }
    return write_file(dir + "/" + name + ".numbers", text) &&
           write_file(dir + "/" + name + ".in", text + "0\n");
}

std::vector<std::string> as_text(const std::vector<std::uint64_t>& values) {
    std::vector<std::string> v;
    v.reserve(values.size());
    for (std::uint64_t n : values) v.push_back(std::to_string(n));
    return v;
}

int make(const std::string& dir) {
    bool ok = write_pair(dir, "uniform", as_text(bench::uniform_numbers(bench::UNIFORM_COUNT))) &&
              write_pair(dir, "primes", as_text(bench::large_primes(bench::PRIME_COUNT))) &&
              write_pair(dir, "semiprimes", as_text(bench::semiprimes(bench::SEMIPRIME_COUNT))) &&
              write_pair(dir, "big", bench::big_numbers(bench::BIG_COUNT));
    return ok ? 0 : 1;
}

bool parse_u64(const char*& at, std::uint64_t& value) {
    while (*at == ' ') ++at;
    if (*at < '0' || *at > '9') return false;
    value = 0;
    while (*at >= '0' && *at <= '9') {
        std::uint64_t digit = static_cast<std::uint64_t>(*at - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
        ++at;
    }
    return true;
}

int expect() {
    std::string out;
    char line[4096];
    long line_number = 0;
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        ++line_number;
        const char* at = line;
        std::uint64_t n = 0;
        if (!parse_u64(at, n) || *at != ':') {
            std::fprintf(stderr, "factref_bench_inputs: line %ld of the factor output is not \"n: ...\"\n",
                         line_number);
            return 1;
        }
        ++at;
        out += header_line(std::to_string(n));
        out += "\n";
        // GNU factor lists the primes ascending, repeated as often as they divide.
        FactorLine factors;
        std::uint64_t large = 1;
        std::uint64_t product = 1;
        std::uint64_t p = 0;
        while (parse_u64(at, p)) {
            product *= p;
            if (p >= SMALL_PRIME_LIMIT)
                large *= p;
            else if (!factors.terms.empty() && factors.terms.back().prime == static_cast<int>(p))
                ++factors.terms.back().exponent;
            else
                factors.terms.push_back({static_cast<int>(p), 1});
        }
        if (product != n) {
            std::fprintf(stderr, "factref_bench_inputs: the factors on line %ld do not multiply to %llu\n",
                         line_number, static_cast<unsigned long long>(n));
            return 1;
        }
        if (large > 1) factors.remainder = std::to_string(large);
        out += format_factor_line(factors);
        out += "\n";
    }
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "make") == 0) return make(argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "expect") == 0) return expect();
    std::fprintf(stderr, "usage: %s make DIR | %s expect < FACTOR_OUTPUT\n", argv[0], argv[0]);
    return 2;
}
