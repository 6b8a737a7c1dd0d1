/*
 * Judges factor lines with number theory of its own. To check a line, the decimal number becomes
 * limbs of base 10^9, the line is parsed and must format back to the same text, and each listed
 * prime is divided out. What stays must equal the stated remainder and have no prime factor below
 * 1,000,000. The prime list is built on first use and then shared by the lookups and the trial
 * divisions. Limb numbers are changed in place and keep no high zero limbs, so an empty limb
 * vector means zero and two numbers are equal exactly when their limbs are.
 */
#include "tests/reference/oracle.hpp"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint32_t LIMB = 1000000000;

__extension__ typedef unsigned __int128 wide_t;

// The product of two 64-bit values can need 128 bits, so it is formed in wide_t; the remainder is
// below m and fits again.
std::uint64_t mul_mod(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
    return static_cast<std::uint64_t>(static_cast<wide_t>(a) * b % m);
}

// Square and multiply from the lowest bit: exponent 5 is binary 101, so the result takes in base
// and base^4. m must not be zero.
std::uint64_t pow_mod(std::uint64_t base, std::uint64_t exponent, std::uint64_t m) {
    std::uint64_t result = 1;
    base %= m;
    while (exponent != 0) {
        if (exponent % 2 == 1) result = mul_mod(result, base, m);
        base = mul_mod(base, base, m);
        exponent /= 2;
    }
    return result;
}

// n odd, n > 3, a not a multiple of n: whether n passes the strong test to
// base a.
bool strong_probable_prime(std::uint64_t n, std::uint64_t a) {
    // Split n - 1 into d * 2^s with d odd: n = 13 gives d = 3 and s = 2.
    std::uint64_t d = n - 1;
    int s = 0;
    while (d % 2 == 0) {
        d /= 2;
        ++s;
    }
    std::uint64_t x = pow_mod(a, d, n);
    if (x == 1 || x == n - 1) return true;
    // Square up to s - 1 times looking for n - 1. Modulo a prime only 1 and n - 1 have the square
    // 1, so a prime must show one of the accepted values. For n = 13 and a = 2, x starts at 8, and
    // 64 mod 13 = 12 passes.
    for (int r = 1; r < s; ++r) {
        x = mul_mod(x, x, n);
        if (x == n - 1) return true;
    }
    return false;
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number of at most max_digits digits, or -1.
int small_number(std::string_view text, std::size_t max_digits) {
    // The length is checked before the loop so that the int cannot overflow with the 3 and 6
    // digits that parse_term allows.
    if (!all_digits(text) || text.size() > max_digits) return -1;
    int value = 0;
    for (char c : text) value = value * 10 + (c - '0');
    return value;
}

// Without a caret the first substr takes the whole text and the exponent is 1. "2^" fails, because
// the empty exponent is not a number.
bool parse_term(std::string_view text, FactorTerm& term) {
    std::size_t caret = text.find('^');
    term.prime = small_number(text.substr(0, caret), 6);
    term.exponent = caret == std::string_view::npos ? 1 : small_number(text.substr(caret + 1), 3);
    return term.prime >= 0 && term.exponent >= 0;
}

// Whether n has a prime factor below 1,000,000.
bool has_small_prime_factor(const Natural& n) {
    if (n.limbs.empty()) return true;  // zero
    if (natural_is_one(n)) return false;
    // Below 10^12 a composite has a prime factor below 1,000,000, so n has
    // none exactly when it is a prime of 1,000,000 or more.
    if (n.limbs.size() <= 2) {
        // Two limbs stay below 10^18, so the value fits 64 bits.
        const std::uint64_t value = n.limbs[0] + (n.limbs.size() == 2 ? std::uint64_t{n.limbs[1]} * LIMB : 0);
        if (value < 1000000000000) return value < SMALL_PRIME_LIMIT || !plain_is_prime(value);
    }
    // From 10^12 up a composite may have only large prime factors, so primality would not answer
    // the question and every small prime is tried.
    for (int p : reference_primes())
        if (natural_remainder(n, static_cast<std::uint32_t>(p)) == 0) return true;
    return false;
}

std::string quoted(std::string_view text) {
    std::string out(1, '\'');
    out += text;
    out += '\'';
    return out;
}

}  // namespace

// The static local is filled by the first call, and the returned reference stays valid for the
// rest of the run. Callers rely on the ascending order, binary_search among them.
const std::vector<int>& reference_primes() {
    static const std::vector<int> primes = [] {
        std::vector<bool> composite(SMALL_PRIME_LIMIT, false);
        std::vector<int> list;
        for (int n = 2; n < SMALL_PRIME_LIMIT; ++n) {
            // An unmarked n is a multiple of no smaller prime, so it is prime itself.
            if (composite[static_cast<std::size_t>(n)]) continue;
            list.push_back(n);
            for (std::size_t m = std::size_t{2} * static_cast<std::size_t>(n); m < composite.size();
                 m += static_cast<std::size_t>(n))
                composite[m] = true;
        }
        return list;
    }();
    return primes;
}

bool is_small_prime(std::uint64_t n) {
    const std::vector<int>& primes = reference_primes();
    // The range test must come first: 2^32 + 2 cast to int would become 2 and be found in the
    // list.
    return n < SMALL_PRIME_LIMIT && std::binary_search(primes.begin(), primes.end(), static_cast<int>(n));
}

bool plain_is_prime(std::uint64_t n) {
    if (n < 2) return false;
    static constexpr std::uint64_t SMALL_PRIMES[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    static constexpr std::uint64_t BASES[] = {2, 325, 9375, 28178, 450775, 9780504, 1795265022};
    // Settles every n up to 37 and all even ones, which leaves the odd n > 3 that
    // strong_probable_prime needs. Comparing n with p keeps 37 a prime while 35 is refused at 5.
    for (std::uint64_t p : SMALL_PRIMES)
        if (n % p == 0) return n == p;
    // The bases of Jim Sinclair (2011). A base that is a multiple of n tells
    // nothing and is left out; that happens only for n = 73, 193, 14089,
    // 407521 and 299210837, as the bases factor.
    for (std::uint64_t a : BASES) {
        if (a % n == 0) continue;
        if (!strong_probable_prime(n, a)) return false;
    }
    return true;
}

// n itself is returned when it is prime; 0 gives 2 and 14 gives 17.
std::uint64_t next_prime(std::uint64_t n) {
    while (!plain_is_prime(n)) ++n;
    return n;
}

// Cuts nine digits at a time from the right: "12345678901" gives the limbs 345678901 and 12.
// Leading zeros can leave high zero limbs, which are dropped at the end, so "000" becomes the
// empty number. The characters are not checked here.
Natural natural_from_decimal(std::string_view digits) {
    Natural n;
    for (std::size_t end = digits.size(); end > 0;) {
        std::size_t begin = end >= 9 ? end - 9 : 0;
        std::uint32_t limb = 0;
        for (std::size_t i = begin; i < end; ++i)
            limb = limb * 10 + static_cast<std::uint32_t>(digits[i] - '0');
        n.limbs.push_back(limb);
        end = begin;
    }
    while (!n.limbs.empty() && n.limbs.back() == 0) n.limbs.pop_back();
    return n;
}

std::string natural_to_decimal(const Natural& n) {
    if (n.limbs.empty()) return "0";
    std::string out = std::to_string(n.limbs.back());
    // Lower limbs need their inner zeros: the limbs 5 and 1 are printed as 1 and 000000005.
    for (std::size_t i = n.limbs.size() - 1; i-- > 0;) {
        char part[16];
        std::snprintf(part, sizeof part, "%09u", static_cast<unsigned>(n.limbs[i]));
        out += part;
    }
    return out;
}

bool natural_is_one(const Natural& n) { return n.limbs.size() == 1 && n.limbs[0] == 1; }

// The carry stays below factor, so limb * factor + carry fits 64 bits for any 32-bit factor. A
// factor of 0 turns all limbs to zero, and the closing trim makes that the empty number.
void natural_multiply(Natural& n, std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : n.limbs) {
        std::uint64_t v = std::uint64_t{limb} * factor + carry;
        limb = static_cast<std::uint32_t>(v % LIMB);
        carry = v / LIMB;
    }
    // The carry can exceed one limb: 4294967294 is appended as 294967294 and then 4.
    for (; carry != 0; carry /= LIMB) n.limbs.push_back(static_cast<std::uint32_t>(carry % LIMB));
    while (!n.limbs.empty() && n.limbs.back() == 0) n.limbs.pop_back();
}

// Stops as soon as the carry is used up; 999999999 + 1 gives the limbs 0 and 1. For zero the first
// loop does nothing and the addend itself becomes the limbs.
void natural_add(Natural& n, std::uint32_t addend) {
    std::uint64_t carry = addend;
    for (std::size_t i = 0; i < n.limbs.size() && carry != 0; ++i) {
        std::uint64_t v = std::uint64_t{n.limbs[i]} + carry;
        n.limbs[i] = static_cast<std::uint32_t>(v % LIMB);
        carry = v / LIMB;
    }
    for (; carry != 0; carry /= LIMB) n.limbs.push_back(static_cast<std::uint32_t>(carry % LIMB));
}

std::uint32_t natural_remainder(const Natural& n, std::uint32_t divisor) {
    std::uint64_t rem = 0;
    // rem is below the 32-bit divisor, so rem * LIMB + limb stays under 2^64. The divisor must not
    // be zero; the number zero leaves 0 for every divisor.
    for (std::size_t i = n.limbs.size(); i-- > 0;) rem = (rem * LIMB + n.limbs[i]) % divisor;
    return static_cast<std::uint32_t>(rem);
}

// Long division from the top limb. As rem is below divisor, each quotient digit is below 10^9 and
// fits its limb; the last remainder is dropped.
void natural_divide(Natural& n, std::uint32_t divisor) {
    std::uint64_t rem = 0;
    for (std::size_t i = n.limbs.size(); i-- > 0;) {
        std::uint64_t v = rem * LIMB + n.limbs[i];
        n.limbs[i] = static_cast<std::uint32_t>(v / divisor);
        rem = v % divisor;
    }
    while (!n.limbs.empty() && n.limbs.back() == 0) n.limbs.pop_back();
}

std::string decimal_multiply(std::string_view digits, std::uint32_t factor) {
    Natural n = natural_from_decimal(digits);
    natural_multiply(n, factor);
    return natural_to_decimal(n);
}

std::string decimal_add(std::string_view digits, std::uint32_t addend) {
    Natural n = natural_from_decimal(digits);
    natural_add(n, addend);
    return natural_to_decimal(n);
}

std::string decimal_power(std::uint32_t base, int exponent) {
    Natural n = natural_from_decimal("1");
    for (int i = 0; i < exponent; ++i) natural_multiply(n, base);
    return natural_to_decimal(n);
}

SmallFactors small_prime_factors(std::string_view digits) {
    SmallFactors result;
    Natural n = natural_from_decimal(digits);
    // Zero must be kept out: every prime divides it and the quotient is zero again, so the inner
    // loop would not end. It returns no primes and the rest "0".
    if (!n.limbs.empty()) {
        for (int p : reference_primes()) {
            if (natural_is_one(n)) break;
            const auto divisor = static_cast<std::uint32_t>(p);
            while (natural_remainder(n, divisor) == 0) {
                natural_divide(n, divisor);
                result.primes.push_back(p);
            }
        }
    }
    result.rest = natural_to_decimal(n);
    return result;
}

std::string header_line(std::string_view number) {
    std::string text = "Prvociselny rozklad cisla ";
    text += number;
    text += " je:";
    return text;
}

// The remainder part follows the terms without a separator: the term 2 with remainder 1000003
// gives "21 x 1000003".
std::string format_factor_line(const FactorLine& line) {
    std::string text;
    for (const FactorTerm& term : line.terms) {
        if (!text.empty()) text += " x ";
        text += std::to_string(term.prime);
        if (term.exponent > 1) {
            text += '^';
            text += std::to_string(term.exponent);
        }
    }
    if (!line.remainder.empty()) {
        text += "1 x ";
        text += line.remainder;
    }
    return text.empty() ? "1" : text;
}

bool parse_factor_line(std::string_view text, FactorLine& line) {
    // Clears what an earlier parse left. After a false return the line may hold the terms read so
    // far.
    line = FactorLine{};
    if (text == "1") return true;
    // A remainder is the last part: above 999,999 (7 digits or more), or the
    // number as read with its leading zeros. The 1 before its " x " belongs
    // to it.
    std::string_view factors = text;
    std::size_t cut = text.rfind(" x ");
    if (cut != std::string_view::npos) {
        std::string_view last = text.substr(cut + 3);
        // A term's prime has at most 6 digits, so the length tells the two apart: "2 x 3" ends in
        // a term, while "21 x 1000003" ends in a remainder and leaves "2" as the factors.
        if (all_digits(last) && (last.size() >= 7 || last[0] == '0')) {
            if (cut == 0 || text[cut - 1] != '1') return false;
            line.remainder = std::string(last);
            factors = text.substr(0, cut - 1);
            if (factors.empty()) return true;
        }
    }
    for (std::size_t start = 0;;) {
        std::size_t end = factors.find(" x ", start);
        FactorTerm term{};
        if (!parse_term(factors.substr(start, end == std::string_view::npos ? end : end - start), term))
            return false;
        line.terms.push_back(term);
        if (end == std::string_view::npos) return true;
        start = end + 3;
    }
}

std::string factor_line_fault(std::string_view number, std::string_view line) {
    const std::string about = " (factor line " + quoted(line) + " of " + std::string(number) + ")";
    // Comes before the conversion, which would turn other characters into wrong limbs.
    if (!all_digits(number)) return "the number is not decimal digits" + about;
    const Natural value = natural_from_decimal(number);
    if (value.limbs.empty()) return "the number is zero" + about;

    FactorLine parsed;
    if (!parse_factor_line(line, parsed)) return "not a factor line" + about;
    // The parser also takes "02", "2^1" and "2^0", which all format as "2"; comparing the texts
    // refuses them.
    if (format_factor_line(parsed) != line)
        return "not written as " + quoted(format_factor_line(parsed)) + about;

    // Dividing the factors out of the number must leave the remainder.
    Natural left = value;
    int previous = 0;
    for (const FactorTerm& term : parsed.terms) {
        // Also keeps zero from becoming a divisor below, since "0" parses as a term.
        if (!is_small_prime(static_cast<std::uint64_t>(term.prime)))
            return std::to_string(term.prime) + " is not a prime below 1000000" + about;
        // Equal primes are refused too, so 4 must be written 2^2 and not 2 x 2.
        if (term.prime <= previous) return "the primes are not ascending" + about;
        previous = term.prime;
        const auto p = static_cast<std::uint32_t>(term.prime);
        for (int k = 0; k < term.exponent; ++k) {
            // natural_divide rounds down, so divisibility is tested first. For 12 and 2^3 the
            // number goes to 6 and 3, and the third test fails.
            if (natural_remainder(left, p) != 0)
                return std::to_string(p) + " does not divide the number that often" + about;
            natural_divide(left, p);
        }
    }

    // The number "001" is not the text "1", so its line must be "1 x 001".
    if (parsed.terms.empty()) {
        // Nothing divided: the line 1 for the number 1, else the remainder
        // text with the number as read.
        if (number == "1" ? !parsed.remainder.empty() : parsed.remainder != number)
            return "a number without factors written wrong" + about;
    } else if (!parsed.remainder.empty() && parsed.remainder[0] == '0') {
        return "a remainder with leading zeros" + about;
    }
    const std::string rest = parsed.remainder.empty() ? "1" : parsed.remainder;
    if (natural_from_decimal(rest).limbs != left.limbs)
        return "the factors leave " + natural_to_decimal(left) + ", not " + rest + about;
    // Catches a factor left inside a matching remainder: "21 x 2000006" for 4000012 multiplies
    // out, but 2000006 is still even.
    if (has_small_prime_factor(left)) return "what is left has a prime factor below 1000000" + about;
    return "";
}

std::string factor_line_fault(std::uint64_t number, std::string_view line) {
    return factor_line_fault(std::to_string(number), line);
}

bool is_complete_factorization(std::string_view number, std::string_view line) {
    FactorLine parsed;
    return factor_line_fault(number, line).empty() && parse_factor_line(line, parsed) &&
           parsed.remainder.empty();
}

// 2^3 x 5 counts as 4; a remainder adds nothing.
int prime_factor_count(const FactorLine& line) {
    int count = 0;
    for (const FactorTerm& term : line.terms) count += term.exponent;
    return count;
}
