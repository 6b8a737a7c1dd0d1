/*
 * Builds the expected text of the 64-bit and the large-number solver, and of their generators, by
 * trial division. Both solvers gather terms and a remainder in a FactorLine and leave the wording
 * to format_factor_line. The large numbers are digit arrays that walk_big divides in place; the
 * same walk serves the output and the classification, and the large generator draws candidates
 * until that classification returns 0. The generators reseed rand and depend on the exact order of
 * its calls.
 */
#include "tests/reference/reference.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Digits least significant first, with their count, as the walk holds them.
struct Digits {
    int cell[100];
    int count;
};

// r stays below m, so for divisors under 1,000,000 r * 10 + 9 fits an int.
int mod_digits(const Digits& d, int m) {
    int r = 0;
    for (int i = d.count - 1; i >= 0; --i) r = (r * 10 + d.cell[i]) % m;
    return r;
}

void divide_digits(Digits& d, int m) {
    int rem = 0;
    int top = 0;
    bool seen = false;
    for (int i = d.count - 1; i >= 0; --i) {
        int v = rem * 10 + d.cell[i];
        d.cell[i] = v / m;
        rem = v % m;
        if (d.cell[i] != 0 && !seen) {
            top = i;
            seen = true;
        }
    }
    // Drops the high zeros of the quotient. A zero quotient keeps one cell, as top is still 0
    // then.
    d.count = top + 1;
}

// Stops at the first character that is no digit, or after 100 digits. The text has its highest
// digit first, so the cells are reversed; leading zeros are kept and counted.
Digits load_digits(const std::string& text) {
    Digits d{};
    d.count = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || d.count == 100) break;
        d.cell[d.count++] = c - '0';
    }
    for (int lo = 0, hi = d.count - 1; lo < hi; ++lo, --hi) std::swap(d.cell[lo], d.cell[hi]);
    return d;
}

std::string digits_text(const Digits& d) {
    std::string s;
    for (int i = d.count - 1; i >= 0; --i) s += static_cast<char>('0' + d.cell[i]);
    return s;
}

bool digits_zero(const Digits& d) {
    for (int i = 0; i < d.count; ++i)
        if (d.cell[i] != 0) return false;
    return true;
}

// Every j from 2 to 999,999 with a full remainder pass each. The composite j
// never divide, as their prime factors went before them: trying only primes
// gives the same result in a tenth of the time, which the tests use.
template <typename OnFactor>
void walk_big(Digits& d, BigWalk walk, OnFactor on_factor) {
    const std::vector<int>& primes = reference_primes();
    std::size_t next_prime = 0;
    for (int j = 2; j < SMALL_PRIME_LIMIT; ++j) {
        if (walk == BigWalk::primes_only) {
            if (next_prime == primes.size()) break;
            // Overwrites the loop counter, so the ++j has no effect in this mode and the loop ends
            // when the list is used up.
            j = primes[next_prime++];
        }
        int e = 0;
        // d must not be zero, which every j divides without end. A composite j finds no remainder
        // 0 because its smaller primes are already divided out.
        while (mod_digits(d, j) == 0) {
            divide_digits(d, j);
            ++e;
        }
        if (e > 0) on_factor(j, e);
    }
}

}  // namespace

std::string reference_lines_int64(std::int64_t n) {
    std::string out = header_line(std::to_string(n)) + "\n";
    FactorLine line;
    if (n > 1) {
        for (int p : reference_primes()) {
            if (n < p) break;
            int e = 0;
            while (n % p == 0) {
                n /= p;
                ++e;
                if (n == 1) break;
            }
            if (e > 0) line.terms.push_back({p, e});
        }
        // Anything from 2 up that is left here was tried against the whole prime list, so it has
        // no prime factor below 1,000,000.
        if (n >= 2) line.remainder = std::to_string(n);
    }
    return out + format_factor_line(line) + "\n";
}

ReferenceRun reference_solve_int64(const std::string& input) {
    ReferenceRun run{"", "", 0};
    const char* at = input.c_str();
    const char* end = at + input.size();
    // Only a zero ends the input well. Input that runs out before one makes sscanf fail and gives
    // status 100, with the lines of the earlier numbers still in out.
    for (;;) {
        long long n = 0;
        int used = 0;
        // sscanf stops at a NUL byte; the stream beyond it is not a number.
        int got = std::sscanf(at, "%lld%n", &n, &used);
        bool ok = got == 1 && at + used <= end;
        if (ok) {
            // A value outside the signed 64-bit range is bad input: the
            // digits run past 19 significant ones or past the largest value.
            const char* digits = at;
            while (std::isspace(static_cast<unsigned char>(*digits))) ++digits;
            bool negative = *digits == '-';
            if (*digits == '+' || *digits == '-') ++digits;
            while (*digits == '0' && std::isdigit(static_cast<unsigned char>(digits[1]))) ++digits;
            std::string text(digits, static_cast<std::size_t>(at + used - digits));
            // Texts of equal length compare like the numbers they show, so 19 digits can be
            // checked without overflow.
            if (text.size() > 19 || (text.size() == 19 && text > "9223372036854775807")) ok = false;
            // "-0" is let through and ends the input like 0.
            if (negative && text != "0") ok = false;
        }
        if (!ok || n < 0) {
            run.err = "Error: Chybny vstup!\n";
            run.status = 100;
            return run;
        }
        if (n == 0) return run;
        run.out += reference_lines_int64(n);
        at += used;
    }
}

std::string reference_generate_int64(unsigned seed) {
    std::srand(seed);
    const std::vector<int>& primes = reference_primes();
    const double k = static_cast<double>(primes.size());
    std::string out;
    int count = std::rand() % 15;
    // With the 78,498 primes below 1,000,000 this gives 78, 58873 and 19624: starting values come
    // from the first 78 primes and further factors from the lowest quarter.
    int small = static_cast<int>(0.001 * k);
    int limit_index = static_cast<int>(0.75 * k);
    int wide = static_cast<int>(0.25 * k);
    for (int i = 0; i < count + 1; ++i) {
        // Drawn before the starting prime although used after it; swapping the two calls would
        // change the output for a seed.
        int e = std::rand();
        long long value = primes[static_cast<std::size_t>(std::rand() % small)];
        int budget = (e % 5) + 1;
        // The value is below 1,000,000 before each multiplication and so is the factor, so the
        // product stays under 10^12. One to five factors are added at most.
        while (value <= primes[static_cast<std::size_t>(limit_index)]) {
            value *= primes[static_cast<std::size_t>(std::rand() % wide)];
            budget -= 1;
            if (budget == 0) break;
        }
        out += std::to_string(value) + "\n";
    }
    return out + "0\n";
}

std::string reference_lines_big(const std::string& digits, BigWalk walk) {
    Digits d = load_digits(digits);
    std::string out = header_line(digits_text(d)) + "\n";
    FactorLine line;
    if (d.count != 1 || d.cell[0] != 1) {
        walk_big(d, walk, [&](int j, int e) { line.terms.push_back({j, e}); });
        // A complete factorization ends as the single digit 1. Leading zeros count as digits here:
        // "001" is never divided and gives "1 x 001".
        if (d.count > 1 || d.cell[0] > 1) line.remainder = digits_text(d);
    }
    return out + format_factor_line(line) + "\n";
}

int reference_check_big_instance(const std::string& text, BigWalk walk) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return 100;
    std::size_t length = 0;
    while (length < text.size() && text[length] >= '0' && text[length] <= '9') ++length;
    if (length > 100) return 100;
    Digits d = load_digits(text);
    if (digits_zero(d)) return 13;
    if (d.count == 1 && d.cell[0] == 1) return 0;
    walk_big(d, walk, [](int, int) {});
    if (d.count <= 1 && d.cell[0] <= 1) return 0;
    // At most 7 digits pass, so v cannot overflow below. A remainder of 1000003 passes this test
    // and returns 103.
    if (d.count > 7) return 102;
    int v = 0;
    for (int i = d.count - 1; i >= 0; --i) {
        v = v * 10 + d.cell[i];
        if (v > 1000000) return 103;
    }
    return 0;
}

ReferenceRun reference_generate_big(unsigned seed, BigWalk walk) {
    std::srand(seed);
    ReferenceRun run{"", "", 0};
    static const char digits[] = "0123456789";
    int a = std::rand() % 5;
    run.err = "Generate " + std::to_string(a + 1) + " possibly large " + (a == 0 ? "number" : "numbers");
    for (int i = 0; i <= a; ++i) {
        char candidate[101];
        do {
            std::memset(candidate, 0, sizeof candidate);
            // 12 to 98 digits, so the cleared array always keeps a terminating zero. The first
            // digit is 1 to 9.
            int length = std::rand() % 87 + 12;
            candidate[0] = digits[std::rand() % 9 + 1];
            for (int k = 1; k < length; ++k) candidate[k] = digits[std::rand() % 10];
            run.err += ".";
        } while (reference_check_big_instance(candidate, walk) != 0);
        run.out += std::string(candidate) + "\n";
        run.err += std::to_string(i + 1);
    }
    run.err += "\n";
    run.out += "0\n";
    return run;
}
