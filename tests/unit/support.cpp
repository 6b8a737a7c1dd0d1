#include "tests/unit/support.hpp"

#include <algorithm>

#include "bignum/bignum.hpp"
#include "factor64/factor64.hpp"
#include "tests/reference/reference.hpp"

namespace {

__extension__ typedef unsigned __int128 wide_t;

std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
    return static_cast<std::uint64_t>(static_cast<wide_t>(a) * b % m);
}

std::uint64_t pow_mod(std::uint64_t base, std::uint64_t exponent, std::uint64_t m) {
    std::uint64_t result = 1 % m;
    base %= m;
    while (exponent != 0) {
        if (exponent & 1) result = mul_mod(result, base, m);
        base = mul_mod(base, base, m);
        exponent >>= 1;
    }
    return result;
}

bool miller_rabin(std::uint64_t n) {
    static constexpr std::uint64_t bases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    for (std::uint64_t p : bases)
        if (n % p == 0) return n == p;
    std::uint64_t d = n - 1;
    int s = 0;
    while (d % 2 == 0) {
        d /= 2;
        ++s;
    }
    for (std::uint64_t a : bases) {
        std::uint64_t x = pow_mod(a, d, n);
        if (x == 1 || x == n - 1) continue;
        bool witness = true;
        for (int r = 1; r < s; ++r) {
            x = mul_mod(x, x, n);
            if (x == n - 1) {
                witness = false;
                break;
            }
        }
        if (witness) return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<MemoryStreams> separate_streams(const std::string& input) {
    auto s = std::make_unique<MemoryStreams>();
    s->input = input;
    source_from_memory(s->in, s->input.data(), s->input.size());
    sink_to_memory(s->out, s->out_text);
    sink_to_memory(s->err, s->err_text);
    return s;
}

std::unique_ptr<MemoryStreams> shared_streams(const std::string& input) {
    auto s = std::make_unique<MemoryStreams>();
    s->input = input;
    source_from_memory(s->in, s->input.data(), s->input.size());
    sink_to_memory(s->out, s->out_text);
    sink_to_memory(s->err, s->out_text);
    s->err.flush_first = &s->out;
    s->err.flush_each_write = true;
    return s;
}

Captured run_solve_int64(const std::string& input) {
    return run_captured(
        input, [](ByteSource& in, ByteSink& out, ByteSink& err) { return solve_int64(in, out, err); });
}

Captured run_solve_big(const std::string& input) {
    return run_captured(input,
                        [](ByteSource& in, ByteSink& out, ByteSink& err) { return solve_big(in, out, err); });
}

std::string solve_int64_lines(std::int64_t n) {
    Captured run = run_solve_int64(std::to_string(n) + "\n0\n");
    if (run.status != 0 || !run.err.empty())
        return std::string("status ") + std::to_string(run.status) + ": " + run.err;
    return run.out;
}

bool plain_is_prime(std::uint64_t n) {
    if (n < 2) return false;
    if (n < 1000000000000u) {
        for (int p : reference_primes()) {
            auto q = static_cast<std::uint64_t>(p);
            if (q * q > n) return true;
            if (n % q == 0) return false;
        }
        return true;
    }
    return miller_rabin(n);
}

std::uint64_t next_prime(std::uint64_t n) {
    while (!plain_is_prime(n)) ++n;
    return n;
}

std::uint64_t uniform(std::mt19937_64& rng, std::uint64_t low, std::uint64_t high) {
    return std::uniform_int_distribution<std::uint64_t>(low, high)(rng);
}

std::string decimal_multiply(const std::string& digits, std::uint32_t factor) {
    std::string result(digits.size(), '0');
    std::uint64_t carry = 0;
    for (std::size_t i = digits.size(); i-- > 0;) {
        std::uint64_t v = static_cast<std::uint64_t>(digits[i] - '0') * factor + carry;
        result[i] = static_cast<char>('0' + v % 10);
        carry = v / 10;
    }
    while (carry != 0) {
        result.insert(result.begin(), static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    std::size_t first = result.find_first_not_of('0');
    return first == std::string::npos ? "0" : result.substr(first);
}

std::string decimal_add(const std::string& digits, std::uint32_t addend) {
    std::string result = digits;
    std::uint64_t carry = addend;
    for (std::size_t i = result.size(); i-- > 0 && carry != 0;) {
        std::uint64_t v = static_cast<std::uint64_t>(result[i] - '0') + carry;
        result[i] = static_cast<char>('0' + v % 10);
        carry = v / 10;
    }
    while (carry != 0) {
        result.insert(result.begin(), static_cast<char>('0' + carry % 10));
        carry /= 10;
    }
    return result;
}

std::string decimal_power(std::uint32_t base, int exponent) {
    std::string result = "1";
    for (int i = 0; i < exponent; ++i) result = decimal_multiply(result, base);
    return result;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool complete_factor_product(const std::string& line, std::string& product, int& factor_count) {
    const std::vector<int>& primes = reference_primes();
    product.assign(1, '1');
    factor_count = 0;
    long previous = 0;
    std::size_t at = 0;
    for (;;) {
        std::size_t end = line.find(" x ", at);
        std::string term = line.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::size_t caret = term.find('^');
        std::string base = term.substr(0, caret);
        std::string exponent = caret == std::string::npos ? "1" : term.substr(caret + 1);
        if (base.empty() || base.size() > 6 || exponent.empty() || exponent.size() > 3) return false;
        if (base.find_first_not_of("0123456789") != std::string::npos || base[0] == '0') return false;
        if (exponent.find_first_not_of("0123456789") != std::string::npos || exponent[0] == '0') return false;
        long p = std::stol(base);
        int e = std::stoi(exponent);
        if (!std::binary_search(primes.begin(), primes.end(), static_cast<int>(p)) || p <= previous)
            return false;
        if (caret != std::string::npos && e < 2) return false;
        for (int i = 0; i < e; ++i) product = decimal_multiply(product, static_cast<std::uint32_t>(p));
        factor_count += e;
        previous = p;
        if (end == std::string::npos) return true;
        at = end + 3;
    }
}
