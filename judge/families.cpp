/*
 * Produces the judge's test inputs, each with a description, from fixed catalogues or from seeded
 * random builders. FAMILIES holds, for a name and variant, the catalogue size, the divisor of the
 * instance count and the number of kinds. instance_seed turns a base seed and an index into the
 * seed of one instance, and make_instance builds the input from family and seed, so those two are
 * enough to repeat it. The random builders draw from an Rng local to the call and share just the
 * constant tables and the prime table. The "generated" family instead runs factref in process, so
 * its instances must be made under reference_mutex().
 */
#include "judge/families.hpp"

#include <cstring>

#include "factor64/factor64.hpp"
#include "judge/expected.hpp"

namespace {

constexpr std::uint64_t INT64_LIMIT = 9223372036854775807ull;  // 2^63 - 1

// ---------------------------------------------------------------------------
// The fixed catalogues: an input and what it shows.

struct CatalogueEntry {
    const char* input;
    // The size 35 in EDGE_INT64 is 12 bytes before the NUL, the NUL itself, a blank, 20 nines and
    // the line feed; strlen would stop at 12 and lose the rest.
    std::size_t size;  // 0: strlen(input); set for inputs holding a NUL byte
    const char* description;
};

const CatalogueEntry EXAMPLES_INT64[] = {
    {"10 4 0\n", 0, "10 and 4: the run of the assignment text"},
    {"10\n0\n", 0, "10 = 2 x 5"},
    {"4\n0\n", 0, "4 = 2^2"},
    {"1\n0\n", 0, "1: the line 1"},
    {"12\n0\n", 0, "12 = 2^2 x 3"},
    {"360\n0\n", 0, "360 = 2^3 x 3^2 x 5"},
    {"999983\n0\n", 0, "999983: the largest prime below 1,000,000"},
    {"1000003\n0\n", 0, "1000003: a prime above the table, 1 x 1000003"},
    {"2000006\n0\n", 0, "2000006: the remainder glued to the factor, 21 x 1000003"},
    {"9223372036854775807\n0\n", 0, "2^63-1, the largest value"},
    {"0\n", 0, "only the terminating 0"},
    {"6", 0, "6 and the end of input without the 0"},
    {"-4\n0\n", 0, "a negative number"},
    {"+7 0\n", 0, "+7: a plus sign"},
    {"007 0\n", 0, "007: leading zeros"},
    {"12abc 0\n", 0, "12abc: a number followed by junk"},
};

// The position of an entry is its seed in the family, so inserting or moving one changes which
// input a known seed gives. Appending here shifts the lenient entries too, which follow these in
// the same catalogue.
const CatalogueEntry EDGE_INT64[] = {
    {"0\n", 0, "only 0"},
    {"0", 0, "only 0, without a line feed"},
    {"-0\n", 0, "-0 terminates"},
    {"+0\n", 0, "+0 terminates"},
    {"1\n0\n", 0, "1"},
    {"2\n0\n", 0, "2, the smallest prime"},
    {"999979\n0\n", 0, "999979, a prime below the largest of the table"},
    {"999983\n0\n", 0, "999983, the largest prime of the table"},
    {"999999\n0\n", 0, "999999 = 3^3 x 7 x 11 x 13 x 37"},
    {"1000000\n0\n", 0, "1000000 = 2^6 x 5^6"},
    {"1000001\n0\n", 0, "1000001 = 101 x 9901"},
    {"1000003\n0\n", 0, "1000003, the smallest prime above the table"},
    {"1000033\n0\n", 0, "1000033, the next prime above the table"},
    {"999966000289\n0\n", 0, "999983^2, the square of the largest prime of the table"},
    {"999962000357\n0\n", 0, "999979 x 999983, two primes just below 10^6"},
    {"999985999949\n0\n", 0, "999983 x 1000003, primes on both sides of 10^6"},
    {"1000006000009\n0\n", 0, "1000003^2, the square of a prime above the table"},
    {"1000036000099\n0\n", 0, "1000003 x 1000033, two primes above the table"},
    {"2000072000198\n0\n", 0, "2 x 1000003 x 1000033: 21 x 1000036000099"},
    {"999949000866995087\n0\n", 0, "999983^3"},
    {"4611686018427387904\n0\n", 0, "2^62"},
    {"2147483648\n4294967296\n0\n", 0, "2^31 and 2^32"},
    {"4052555153018976267\n0\n", 0, "3^39, the largest power of 3 below 2^63"},
    {"9223372036854775807\n0\n", 0, "2^63-1"},
    {"9223372036854775783\n0\n", 0, "9223372036854775783, the largest prime below 2^63"},
    {"614889782588491410\n0\n", 0, "the product of the first 15 primes: 15 distinct factors"},
    {"007 0\n", 0, "leading zeros"},
    {"0000000000000000000000009223372036854775807 0\n", 0, "2^63-1 after 24 leading zeros"},
    {"+7 0\n", 0, "+7"},
    {"10 4\n0\n", 0, "blank between numbers"},
    {"10\t4\t0\t", 0, "tab between numbers"},
    {"10\n4\n0\n", 0, "line feed between numbers"},
    {"10\v4\v0\v", 0, "vertical tab between numbers"},
    {"10\f4\f0\f", 0, "form feed between numbers"},
    {"10\r4\r0\r", 0, "carriage return between numbers"},
    {"\t\v\f\r \n10\r\n4\r\n0\r\n", 0, "every white-space character, and CR LF line ends"},
    {"10 4 12 360 999983 1000003 0\n", 0, "several numbers on one line"},
    {"12 0 abc -5 \0 99999999999999999999\n", 35, "0 followed by junk that is never read"},
    {"10 0 4 0\n", 0, "0 followed by more numbers that are never read"},
    {"6\n\n  \n", 0, "end of input after white space, without the 0"},
    {"", 0, "empty input"},
};

const CatalogueEntry EXAMPLES_BIG[] = {
    {"12\n0\n", 0, "12 = 2^2 x 3"},
    {"1\n0\n", 0, "1: the line 1"},
    {"01\n0\n", 0, "01: nothing divides, 1 x 01"},
    {"007\n0\n", 0, "007: the division drops the zeros, 7"},
    {"01000003\n0\n", 0, "01000003: 1 x 01000003"},
    {"2000006\n0\n", 0, "2000006: 21 x 1000003"},
    {"100000000000000000000000000000\n0\n", 0, "10^29 = 2^29 x 5^29"},
};

// ---------------------------------------------------------------------------
// Text that the number readers and tokenizers of common languages take
// beyond what the reference does (docs/factref-judge.1 derives the list).
// Each text is put where such a reader answers differently from factref:
// where factref reads a valid prefix (1_000 is 1, then junk), the junk
// decides between an error and a number read on.

enum class Leniency {
    // The values count up from 0 and serve as numbers: they index LENIENCY_NAMES, and the
    // malformed families add MALFORMED_OWN_KINDS to them to form a kind. A new value needs a name
    // at the same position, a higher LENIENCY_KINDS and at least one entry in LENIENT_TEXTS.
    DIGIT_SEPARATOR,
    DECIMAL,
    UNICODE_DIGITS,
    SEPARATOR,
    BASE_PREFIX,
    SIGN_BLANK,
    HIGH_BYTE
};
constexpr int LENIENCY_KINDS = 7;

const char* const LENIENCY_NAMES[LENIENCY_KINDS] = {
    "a digit separator",      "a decimal point or exponent",
    "Unicode decimal digits", "a separator outside C's white space",
    "a base prefix",          "a sign followed by a blank",
    "a byte of 0x80 or more",
};

// Where a text goes, around two numbers a and b of the instance.
enum Place : unsigned {
    // The places are single bits, so that one text can allow several. add_lenient_entries and
    // make_malformed_lenient walk them by shifting from FIRST up to AFTER_ZERO, so the values must
    // stay consecutive powers of two with these two at the ends.
    FIRST = 1,          // at the start of the input
    BETWEEN = 2,        // a, the text, b (a token on a line of its own; a separator on one line)
    LINE_END = 4,       // a separator at the end of the line of a
    GLUED_TO_ZERO = 8,  // a, then the text right after a 0: factref stops at that 0
    INSIDE = 16,        // a byte between the digits of a
    RIGHT_AFTER = 32,   // a byte right after a
    AFTER_ZERO = 64,    // a byte after the 0 (64-bit) or the zero line (--big) that ends the input
};
constexpr unsigned TOKEN_PLACES = FIRST | BETWEEN;
constexpr unsigned SEPARATOR_PLACES = FIRST | BETWEEN | LINE_END;
constexpr unsigned BYTE_PLACES = FIRST | INSIDE | RIGHT_AFTER | AFTER_ZERO;

struct LenientText {
    Leniency kind;
    const char* text;
    const char* shown;  // the text in a description, in ASCII
    unsigned places;
    const char* readers;  // who reads it otherwise
};

// Each Leniency has at least one entry, and each entry at least one place; make_malformed_lenient
// relies on both, because it draws an index below the number found and a bound of 0 would divide
// by zero. The order here also fixes the order of the lenient entries in the edge catalogues, and
// so their seeds.
const LenientText LENIENT_TEXTS[] = {
    {Leniency::DIGIT_SEPARATOR, "1_000", "1_000", TOKEN_PLACES | GLUED_TO_ZERO,
     "Python's int() and float() read 1000"},
    {Leniency::DIGIT_SEPARATOR, "1,000", "1,000", TOKEN_PLACES | GLUED_TO_ZERO,
     "a reader that strips grouping commas, and Java's Scanner in an English locale, read 1000"},
    {Leniency::DIGIT_SEPARATOR, "1'000", "1'000", TOKEN_PLACES | GLUED_TO_ZERO,
     "a reader that strips the C++14 and Swiss grouping apostrophe reads 1000"},
    {Leniency::DECIMAL, "10.0", "10.0", TOKEN_PLACES,
     "float readers (Python's float(), C++ >> double, strtod) read 10 and go on"},
    {Leniency::DECIMAL, "1e3", "1e3", TOKEN_PLACES, "float readers read 1000"},
    {Leniency::DECIMAL, "1E3", "1E3", TOKEN_PLACES, "float readers read 1000"},
    {Leniency::UNICODE_DIGITS, "\xd9\xa1\xd9\xa2", "Arabic-Indic 12 (U+0661 U+0662)",
     TOKEN_PLACES | GLUED_TO_ZERO, "Python's int(), Java's Long.parseLong() and Scanner read 12"},
    {Leniency::UNICODE_DIGITS, "\xdb\xb1\xdb\xb2", "extended Arabic-Indic 12 (U+06F1 U+06F2)",
     TOKEN_PLACES | GLUED_TO_ZERO, "Python's int(), Java's Long.parseLong() and Scanner read 12"},
    {Leniency::UNICODE_DIGITS, "\xe0\xa5\xa7\xe0\xa5\xa8", "Devanagari 12 (U+0967 U+0968)",
     TOKEN_PLACES | GLUED_TO_ZERO, "Python's int(), Java's Long.parseLong() and Scanner read 12"},
    {Leniency::UNICODE_DIGITS, "\xef\xbc\x91\xef\xbc\x92", "full-width 12 (U+FF11 U+FF12)",
     TOKEN_PLACES | GLUED_TO_ZERO, "Python's int(), Java's Long.parseLong() and Scanner read 12"},
    {Leniency::SEPARATOR, "\x1c", "\\x1c (file separator)", SEPARATOR_PLACES,
     "Python's str.split(), Java's Scanner and, at a line's ends, String.trim() separate there"},
    {Leniency::SEPARATOR, "\x1d", "\\x1d (group separator)", SEPARATOR_PLACES,
     "Python's str.split(), Java's Scanner and, at a line's ends, String.trim() separate there"},
    {Leniency::SEPARATOR, "\x1e", "\\x1e (record separator)", SEPARATOR_PLACES,
     "Python's str.split(), Java's Scanner and, at a line's ends, String.trim() separate there"},
    {Leniency::SEPARATOR, "\x1f", "\\x1f (unit separator)", SEPARATOR_PLACES,
     "Python's str.split(), Java's Scanner and, at a line's ends, String.trim() separate there"},
    {Leniency::SEPARATOR, "\x01", "\\x01 (a control character)", FIRST | LINE_END,
     "Java's String.trim() drops it at a line's ends"},
    {Leniency::SEPARATOR, "\x85", "the byte \\x85 (NEL in Latin-1)", SEPARATOR_PLACES,
     "Python's str.split() on text decoded as Latin-1 separates there"},
    {Leniency::SEPARATOR, "\xc2\x85", "U+0085 (NEL) in UTF-8", SEPARATOR_PLACES,
     "Python's str.split() and Rust's split_whitespace() separate there"},
    {Leniency::SEPARATOR, "\xc2\xa0", "U+00A0 (no-break space)", SEPARATOR_PLACES,
     "Python's str.split() and Rust's split_whitespace() separate there"},
    {Leniency::SEPARATOR, "\xe2\x80\x83", "U+2003 (em space)", SEPARATOR_PLACES,
     "Python's str.split(), Rust's split_whitespace() and Java's Scanner separate there"},
    {Leniency::SEPARATOR, "\xe3\x80\x80", "U+3000 (ideographic space)", SEPARATOR_PLACES,
     "Python's str.split(), Rust's split_whitespace() and Java's Scanner separate there"},
    {Leniency::BASE_PREFIX, "0x1A", "0x1A", TOKEN_PLACES,
     "strtoll() and scanf(\"%lli\") with base 0, Python's int(s, 0) and Java's Long.decode() read 26"},
    {Leniency::BASE_PREFIX, "0X1A", "0X1A", TOKEN_PLACES,
     "strtoll() and scanf(\"%lli\") with base 0, Python's int(s, 0) and Java's Long.decode() read 26"},
    {Leniency::BASE_PREFIX, "0o17", "0o17", TOKEN_PLACES, "Python's int(s, 0) reads 15"},
    {Leniency::BASE_PREFIX, "0O17", "0O17", TOKEN_PLACES, "Python's int(s, 0) reads 15"},
    {Leniency::BASE_PREFIX, "0b101", "0b101", TOKEN_PLACES,
     "Python's int(s, 0) and C23's strtoll() with base 0 read 5"},
    {Leniency::BASE_PREFIX, "0B101", "0B101", TOKEN_PLACES,
     "Python's int(s, 0) and C23's strtoll() with base 0 read 5"},
    {Leniency::BASE_PREFIX, "010", "010 (a leading 0)", TOKEN_PLACES,
     "strtoll() and scanf(\"%lli\") with base 0 and Java's Long.decode() read 8 (octal)"},
    {Leniency::SIGN_BLANK, "- 0", "- 0", TOKEN_PLACES,
     "a reader that joins a sign to the next number reads -0, which ends the input"},
    {Leniency::SIGN_BLANK, "+ 5", "+ 5", TOKEN_PLACES,
     "a reader that joins a sign to the next number reads 5"},
    {Leniency::HIGH_BYTE, "\x80", "the byte \\x80", BYTE_PLACES,
     "a decoder that drops undecodable bytes reads on; a strict UTF-8 decoder fails at once"},
    {Leniency::HIGH_BYTE, "\xff", "the byte \\xff", BYTE_PLACES,
     "a decoder that drops undecodable bytes reads on; a strict UTF-8 decoder fails at once"},
};

// Appends the text at place around the numbers a and b (a has two digits or
// more) and returns where it went, for the description.
std::string place_lenient(const LenientText& t, Place place, Variant variant, const std::string& a,
                          const std::string& b, std::string& in) {
    // Separators and high bytes act on the number they touch, so they are glued to a; the other
    // kinds are tokens and get a line of their own. With a = 10 and b = 4, FIRST gives \x1c10,
    // then 0 for a separator, but 1_000, then 4, then 0 for a digit separator.
    bool between_tokens = t.kind == Leniency::SEPARATOR || t.kind == Leniency::HIGH_BYTE;
    switch (place) {
        case FIRST:
            in += between_tokens ? t.text + a + "\n0\n" : t.text + std::string("\n") + b + "\n0\n";
            return "first";
        case BETWEEN:
            if (between_tokens) {
                in += a + t.text + b + "\n0\n";
                return "between " + a + " and " + b + " on one line";
            }
            in += a + "\n" + t.text + "\n" + b + "\n0\n";
            return "between " + a + " and " + b;
        case LINE_END: in += a + t.text + "\n" + b + "\n0\n"; return "at the end of the line " + a;
        case GLUED_TO_ZERO:
            in += a + "\n0" + t.text + "\n" + b + "\n0\n";
            return "right after a 0 that ends the input, after " + a;
        // For a = 10 the byte lands between the 1 and the 0. With a single digit the second part
        // would be empty and the byte would follow the number instead, which is why callers pass
        // two digits or more. The number b is not used here.
        case INSIDE: in += a.substr(0, 1) + t.text + a.substr(1) + "\n0\n"; return "inside " + a;
        case RIGHT_AFTER: in += a + t.text + "\n" + b + "\n0\n"; return "right after " + a;
        // This is AFTER_ZERO. In the 64-bit variant the byte touches the 0, while in the large
        // variant the zero line is completed first and the byte starts the next line; b is not
        // used.
        default:
            in += a + (variant == Variant::BIG ? "\n0\n" : "\n0") + t.text + "\n";
            return variant == Variant::BIG ? "after the zero line, after " + a
                                           : "right after the 0 that ends the input, after " + a;
    }
}

// Joins the parts into one sentence, for instance "1_000 first: a digit separator; Python's int()
// and float() read 1000".
std::string lenient_description(const LenientText& t, const std::string& where) {
    return std::string(t.shown) + " " + where + ": " + LENIENCY_NAMES[static_cast<int>(t.kind)] + "; " +
           t.readers;
}

// ---------------------------------------------------------------------------
// The catalogues, built once: the fixed entries, then (edge) every lenient
// text at every place where it matters.

struct CatalogueItem {
    // A std::string keeps its own length, so once an entry has been converted a NUL byte inside it
    // needs no special care.
    std::string input;
    std::string description;
};
using Catalogue = std::vector<CatalogueItem>;

// Taking the array by reference lets the compiler deduce N, and with it the loop bounds, so no
// count has to be kept beside a table.
template <std::size_t N>
Catalogue catalogue_of(const CatalogueEntry (&entries)[N]) {
    Catalogue catalogue;
    for (const CatalogueEntry& entry : entries) {
        std::size_t size = entry.size != 0 ? entry.size : std::strlen(entry.input);
        // The length is passed explicitly because building the string from the pointer alone would
        // cut it at the first NUL byte.
        catalogue.push_back({std::string(entry.input, size), entry.description});
    }
    return catalogue;
}

// Adds one item for each pair of a text and a place it allows, always around the numbers 10 and 4.
// The text 1_000 allows three places and so gives three items. No random draw is involved, so the
// positions are the same in every run.
void add_lenient_entries(Variant variant, Catalogue& catalogue) {
    for (const LenientText& t : LENIENT_TEXTS) {
        for (unsigned place = FIRST; place <= AFTER_ZERO; place <<= 1) {
            if ((t.places & place) == 0) continue;
            CatalogueItem item;
            // place_lenient appends the input to item.input and returns only the wording of the
            // place, so this call fills both halves of the item.
            std::string where = place_lenient(t, static_cast<Place>(place), variant, "10", "4", item.input);
            item.description = lenient_description(t, where);
            catalogue.push_back(item);
        }
    }
}

// The catalogues are local statics because FAMILIES asks for their sizes while it is itself being
// initialised; they are then built on that first call, from tables of constants that are ready by
// then. The first call builds all four, whichever one is asked for. The reference returned stays
// valid for the rest of the program.
const Catalogue& catalogue_for(Variant variant, bool examples) {
    static const Catalogue examples_int64 = catalogue_of(EXAMPLES_INT64);
    static const Catalogue examples_big = catalogue_of(EXAMPLES_BIG);
    static const Catalogue edge_int64 = [] {
        Catalogue catalogue = catalogue_of(EDGE_INT64);
        add_lenient_entries(Variant::INT64, catalogue);
        return catalogue;
    }();
    // The large variant has no fixed edge entries: its edge catalogue consists of the lenient
    // texts alone.
    static const Catalogue edge_big = [] {
        Catalogue catalogue;
        add_lenient_entries(Variant::BIG, catalogue);
        return catalogue;
    }();
    if (examples) return variant == Variant::INT64 ? examples_int64 : examples_big;
    return variant == Variant::INT64 ? edge_int64 : edge_big;
}

int catalogue_size(Variant variant, bool examples) {
    return static_cast<int>(catalogue_for(variant, examples).size());
}

// The malformed families: six kinds of their own, then one a leniency.
constexpr int MALFORMED_OWN_KINDS = 6;
// Comes to 6 + 7 = 13. Kinds 0 to 5 are the cases in the make_malformed functions, and kinds 6 to
// 12 stand for the leniencies 0 to 6.
constexpr int MALFORMED_KINDS = MALFORMED_OWN_KINDS + LENIENCY_KINDS;

// A catalogue size above 0 makes a family fixed: its seeds are then positions in the catalogue.
// With 0 the instances are built from the seed, and the number of kinds must match the cases of
// the builder: 8 for hard_value and HARD_KINDS, 4 for make_range_int64, 3 for make_zeros. A name
// may occur once in each variant, so name and variant together identify a family. make_instance
// picks the builder by name, so a new random family needs a branch there as well.
const std::vector<Family> FAMILIES = {
    {"examples", Variant::INT64, false, catalogue_size(Variant::INT64, true), 1, 1, CPU_LIMIT_SHORT,
     "the examples of the assignment text"},
    {"generated", Variant::INT64, false, 0, 1, 1, CPU_LIMIT_SHORT,
     "factref -generate -seed=N (the C library's rand())"},
    {"edge", Variant::INT64, false, catalogue_size(Variant::INT64, false), 1, 1, CPU_LIMIT_SHORT,
     "a fixed catalogue: 0, 1, primes around 10^6, 2^63-1, signs, zeros, white space, lenient text"},
    {"hard", Variant::INT64, false, 0, 1, 8, CPU_LIMIT_SHORT,
     "remainders, large primes and prime powers, values near 2^31, 2^32, 2^63"},
    {"malformed", Variant::INT64, false, 0, 1, MALFORMED_KINDS, CPU_LIMIT_SHORT,
     "a bad token after good numbers: letter, sign, 12abc, negative, no 0, NUL, lenient text"},
    {"range", Variant::INT64, true, 0, 1, 4, CPU_LIMIT_SHORT, "values outside the signed 64-bit range"},
    {"volume", Variant::INT64, false, 0, 50, 1, CPU_LIMIT_VOLUME,
     "100,000 numbers, many walking the whole table"},
    {"examples", Variant::BIG, false, catalogue_size(Variant::BIG, true), 1, 1, CPU_LIMIT_SHORT,
     "the examples of the large variant"},
    {"generated", Variant::BIG, false, 0, 1, 1, CPU_LIMIT_SHORT,
     "factref -generate -big -seed=N (the C library's rand())"},
    {"edge", Variant::BIG, false, catalogue_size(Variant::BIG, false), 1, 1, CPU_LIMIT_SHORT,
     "a fixed catalogue of text that lenient number readers take"},
    {"long", Variant::BIG, false, 0, 1, 1, CPU_LIMIT_LONG_NUMBERS, "smooth numbers of 90 to 100 digits"},
    {"remainder", Variant::BIG, false, 0, 1, 1, CPU_LIMIT_LONG_NUMBERS,
     "long numbers with a large cofactor left"},
    {"zeros", Variant::BIG, false, 0, 1, 3, CPU_LIMIT_SHORT, "leading zeros, zero lines 0, 00, 000"},
    {"malformed", Variant::BIG, false, 0, 1, MALFORMED_KINDS, CPU_LIMIT_SHORT,
     "empty line, blank, sign, carriage return, no final line feed, letter, lenient text"},
    {"range", Variant::BIG, true, 0, 1, 1, CPU_LIMIT_SHORT, "lines of more than 100 digits"},
};

// ---------------------------------------------------------------------------
// Numbers

const PrimeTable& prime_table() {
    // Built on first use and kept for the whole run. C++ guarantees that a local static is
    // initialised once even when several threads get here together, so callers need no lock of
    // their own.
    static PrimeTable table = [] {
        PrimeTable built{};
        build_prime_table(built);
        return built;
    }();
    return table;
}

// Picks one of the first below_index entries of the table: 25 means primes[0] to primes[24]. The
// bound must be at least 1, since rng_below takes a remainder by it, and no more than the table's
// count.
std::uint64_t table_prime(Rng& rng, int below_index) {
    return prime_table().primes[rng_below(rng, static_cast<std::uint64_t>(below_index))];
}

std::uint64_t any_table_prime(Rng& rng) { return table_prime(rng, prime_table().count); }

// The smallest prime at or above n (n well below 2^63 - 100).
std::uint64_t next_prime(std::uint64_t n) {
    // The search below tries odd numbers alone and would step over 2, so 2 is answered here, also
    // for 0 and 1.
    if (n <= 2) return 2;
    // Starting odd and adding 2 skips the even numbers: from 8 the search tries 9, then 11, and
    // returns 11.
    if (n % 2 == 0) ++n;
    while (!is_prime_u64(n)) n += 2;
    return n;
}

// A prime in [low, high] (high - low large enough to hold one).
std::uint64_t prime_between(Rng& rng, std::uint64_t low, std::uint64_t high) {
    // Draws a starting point and moves up to the next prime; if that passes high, it draws again.
    // For the range 1000003 to 1000020 a draw of 1000004 leads to 1000033 and is rejected, while
    // 1000003 is accepted. A range without a prime would loop for ever. Primes that follow a long
    // gap come up more often than others.
    for (;;) {
        std::uint64_t p = next_prime(rng_between(rng, low, high));
        if (p <= high) return p;
    }
}

// 1000003 is the smallest prime above the table, so high must be at least that.
std::uint64_t prime_above_table(Rng& rng, std::uint64_t high) { return prime_between(rng, 1000003, high); }

// "1 number", "3 smooth numbers".
std::string numbers_text(std::uint64_t count, const char* kind = "") {
    // kind has to bring its own trailing blank, as "smooth " does, because nothing is put between
    // it and the noun.
    return std::to_string(count) + " " + kind + (count == 1 ? "number" : "numbers");
}

void append_number(std::string& text, std::uint64_t n) { text += std::to_string(n); }

void append_line(std::string& text, std::uint64_t n) {
    append_number(text, n);
    text += '\n';
}

// Decimal digits, least significant first: values of the large variant.
using Digits = std::vector<int>;

// Gives 120 as {0, 2, 1}. The test stands at the end of the loop so that 0 still yields one digit
// rather than an empty vector.
Digits digits_of(std::uint64_t n) {
    Digits digits;
    do {
        digits.push_back(static_cast<int>(n % 10));
        n /= 10;
    } while (n != 0);
    return digits;
}

// Long multiplication in two passes: the first sums the digit products of each column, the second
// carries. For 12 x 34 the columns are 8, 10, 3 and 0, which become 8, 0, 4 and 0, and dropping
// the leading zero leaves 408. A product has at most as many digits as both factors together, so
// no carry is left after the last column.
Digits multiply(const Digits& a, const Digits& b) {
    std::vector<std::uint64_t> cells(a.size() + b.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i) {
        for (std::size_t j = 0; j < b.size(); ++j) {
            cells[i + j] += static_cast<std::uint64_t>(a[i]) * static_cast<std::uint64_t>(b[j]);
        }
    }
    Digits product(cells.size(), 0);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        std::uint64_t v = cells[i] + carry;
        product[i] = static_cast<int>(v % 10);
        carry = v / 10;
    }
    while (product.size() > 1 && product.back() == 0) product.pop_back();
    return product;
}

std::string digits_text(const Digits& digits) {
    std::string text;
    // The test decrements i after comparing it, so the body runs from the last index down to 0
    // without the unsigned i ever being used below zero; this writes the most significant digit
    // first.
    for (std::size_t i = digits.size(); i-- > 0;) text += static_cast<char>('0' + digits[i]);
    return text;
}

// Multiplies value by random table primes with exponents while it stays
// within max_digits; stops at min_digits.
Digits grow_smooth(Rng& rng, Digits value, std::size_t min_digits, std::size_t max_digits) {
    // Counts the products refused for being too long over the whole call; it is not reset when a
    // later one fits.
    int misses = 0;
    while (value.size() < min_digits) {
        // One draw in four comes from the 25 first primes, so that small factors turn up regularly
        // beside the mostly six-digit primes of the full table.
        std::uint64_t p = rng_below(rng, 4) == 0 ? table_prime(rng, 25) : any_table_prime(rng);
        Digits power = digits_of(p);
        std::uint64_t exponent = rng_between(rng, 1, 4);
        for (std::uint64_t e = 1; e < exponent; ++e) power = multiply(power, digits_of(p));
        Digits next = multiply(value, power);
        // A product that is too long is dropped and value stays as it was, so the next round can
        // try a smaller power.
        if (next.size() <= max_digits) {
            value = next;
        } else if (++misses > 20) {
            // Reached from the 21st refusal on. Doubling adds at most one digit, and value is
            // still shorter than min_digits here, so as long as min_digits does not exceed
            // max_digits the loop ends with a length inside both limits.
            value = multiply(value, digits_of(2));  // small steps to close the gap
            if (value.size() > max_digits) break;
        }
    }
    return value;
}

// ---------------------------------------------------------------------------
// The 64-bit random families

// A value built to hit one branch of the output.
std::uint64_t hard_value(Rng& rng, std::uint64_t kind) {
    // The cases must keep the order of HARD_KINDS, which describes them by the same number; kind 7
    // falls to the default. No case returns 0, which would end the input early, and none exceeds
    // 2^63-1.
    switch (kind) {
        case 0: {  // a smooth part times a prime above the table: the glued remainder
            // The upper limit for the prime is a power of two from 2^21 to 2^45. Even the lowest,
            // 2097152, lies above 1000003, so there is a prime to find, and the highest leaves
            // room to multiply further.
            std::uint64_t big = prime_above_table(rng, std::uint64_t{1} << rng_between(rng, 21, 45));
            std::uint64_t value = big;
            std::uint64_t factors = rng_between(rng, 1, 4);
            for (std::uint64_t i = 0; i < factors; ++i) {
                std::uint64_t p = rng_below(rng, 2) == 0 ? table_prime(rng, 100) : any_table_prime(rng);
                // Dividing the limit instead of multiplying the value tests for overflow without
                // causing it: if value is at most INT64_LIMIT / p, the product is at most
                // INT64_LIMIT.
                if (value > INT64_LIMIT / p) break;
                value *= p;
            }
            // If the first factor drawn was already too large, value is still the bare prime, and
            // doubling it supplies a smooth part. The prime is below 2^45, so this cannot
            // overflow.
            return value == big ? big * 2 : value;
        }
        case 1: {  // two primes above the table
            // The square of 3037000499 is still below 2^63, so INT64_LIMIT / p is never smaller
            // than p. The range for the second prime therefore always contains a prime, and the
            // product stays within the signed range.
            std::uint64_t p = prime_above_table(rng, 3037000499ull);
            return p * prime_between(rng, 1000003, INT64_LIMIT / p);
        }
        // Stopping 1000 short of the limit keeps the search inside the range: the largest prime
        // below 2^63 is 2^63-25, so a prime is always met before the end.
        case 2: return prime_above_table(rng, INT64_LIMIT - 1000);  // a prime above the table
        case 3: return any_table_prime(rng);                        // a prime of the table
        case 4: {  // a high prime power, sometimes times a small factor
            std::uint64_t p = rng_below(rng, 2) == 0 ? table_prime(rng, 30) : any_table_prime(rng);
            // The loop after this raises value to the largest power of p that fits, for p = 3 to
            // 3^39 = 4052555153018976267.
            std::uint64_t value = p;
            while (value <= INT64_LIMIT / p) value *= p;
            std::uint64_t extra = table_prime(rng, 10);
            // Exchanges one factor p for extra, after checking that the result fits. From 3^39 an
            // extra of 5 gives 3^38 x 5 = 6754258588364960445, while 7 would pass 2^63-1 and
            // leaves 3^39 as it is.
            if (rng_below(rng, 2) == 0 && value / p <= INT64_LIMIT / extra) value = value / p * extra;
            return value;
        }
        case 5: return INT64_LIMIT - rng_below(rng, 1000000);  // near 2^63-1
        // rng_below gives 0 to 2000, so the value lies from 1000 below 2^32 to 1000 above it; the
        // default does the same around 2^31.
        case 6: return (std::uint64_t{1} << 32) + rng_below(rng, 2001) - 1000;
        default: return (std::uint64_t{1} << 31) + rng_below(rng, 2001) - 1000;
    }
}

const char* const HARD_KINDS[] = {
    "a smooth part times a prime above the table",
    "products of two primes above the table",
    "primes above the table",
    "primes of the table",
    "high prime powers",
    "values near 2^63-1",
    "values near 2^32",
    "values near 2^31",
};

// A small composite or prime, as a student's own test would use.
std::uint64_t plain_value(Rng& rng) {
    // Takes each of four sources equally often, the last of them any kind of hard value. The
    // result is never 0, so these numbers can stand before the bad or final part of an input
    // without ending it.
    switch (rng_below(rng, 4)) {
        case 0: return rng_between(rng, 1, 1000);
        case 1: return rng_between(rng, 2, 1000000);
        case 2: return any_table_prime(rng) * table_prime(rng, 1000);
        default: return hard_value(rng, rng_below(rng, 8));
    }
}

// All values of an instance share one kind, so a failure points at one branch. kind must be below
// 8, since it also indexes HARD_KINDS; make_instance ensures this by taking the seed modulo the
// family's kinds.
void make_hard(Rng& rng, std::uint64_t kind, Instance& instance) {
    std::uint64_t count = rng_between(rng, 3, 12);
    for (std::uint64_t i = 0; i < count; ++i) append_line(instance.input, hard_value(rng, kind));
    instance.input += "0\n";
    instance.description = HARD_KINDS[kind];
}

// Each number gets a line of its own, which suits both variants, so the malformed and range
// builders of both use it. A count of 0 adds nothing.
void append_good_numbers(Rng& rng, std::string& text, std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) append_line(text, plain_value(rng));
}

// A lenient text of one kind at a random place of its own, around numbers
// of the instance, after some good numbers unless it comes first.
void make_malformed_lenient(Rng& rng, Variant variant, int leniency, Instance& instance) {
    std::vector<const LenientText*> texts;
    for (const LenientText& t : LENIENT_TEXTS) {
        if (static_cast<int>(t.kind) == leniency) texts.push_back(&t);
    }
    // Draws evenly among the texts of the kind, and below among the places of that text, so a kind
    // with many texts does not appear more often than one with few.
    const LenientText& t = *texts[rng_below(rng, texts.size())];
    std::vector<Place> places;
    for (unsigned place = FIRST; place <= AFTER_ZERO; place <<= 1) {
        if ((t.places & place) != 0) places.push_back(static_cast<Place>(place));
    }
    Place place = places[rng_below(rng, places.size())];
    // FIRST means the very start of the input, so no good number may go before it.
    std::uint64_t good = place == FIRST ? 0 : rng_between(rng, 0, 4);
    append_good_numbers(rng, instance.input, good);
    // Drawn in a statement of its own, so that a is settled before the number b is drawn among the
    // arguments of place_lenient.
    std::uint64_t a = plain_value(rng);
    // A value such as 7 becomes 17.
    if (a < 10) a += 10;  // two digits at least, for a byte inside it
    std::string where =
        place_lenient(t, place, variant, std::to_string(a), std::to_string(plain_value(rng)), instance.input);
    if (good > 0) where += ", after " + numbers_text(good);
    instance.description = lenient_description(t, where);
}

void make_malformed_int64(Rng& rng, std::uint64_t kind, Instance& instance) {
    // Kinds from 6 on are leniencies: kind 8 becomes 8 - 6 = 2, the Unicode digits.
    if (kind >= MALFORMED_OWN_KINDS) {
        make_malformed_lenient(rng, Variant::INT64, static_cast<int>(kind) - MALFORMED_OWN_KINDS, instance);
        return;
    }
    // At least one good number comes first, so factref has output to write before it meets the bad
    // token.
    std::uint64_t good = rng_between(rng, 1, 5);
    std::string& in = instance.input;
    append_good_numbers(rng, in, good);
    const char* what = "";
    switch (kind) {
        case 0:
            in += static_cast<char>('a' + rng_below(rng, 26));
            what = "a letter";
            break;
        case 1:
            in += rng_below(rng, 2) == 0 ? "-" : "+";
            in += ' ';
            append_number(in, plain_value(rng));
            what = "a lone sign";
            break;
        case 2:
            append_number(in, plain_value(rng));
            in += "abc";
            what = "a number followed by letters";
            break;
        case 3:
            in += '-';
            append_number(in, plain_value(rng));
            what = "a negative number";
            break;
        // Adds nothing: the input simply ends after the line of the last good number, and the line
        // that appends the 0 is skipped for this kind.
        case 4: what = "the end of input without the 0"; break;
        default:
            append_number(in, plain_value(rng));
            in += '\0';
            what = "a NUL byte";
            break;
    }
    // The leading line feed closes the bad token, so that the 0 after it is a number of its own
    // and does not join it.
    if (kind != 4) in += "\n0\n";
    instance.description = std::string(what) + " after " + numbers_text(good);
}

void make_range_int64(Rng& rng, std::uint64_t kind, Instance& instance) {
    std::string& in = instance.input;
    append_good_numbers(rng, in, rng_between(rng, 0, 3));
    switch (kind) {
        case 0:
            in += "9223372036854775808";
            instance.description = "2^63, one above the range";
            break;
        case 1:
            // rng_below returns at most 2^63-2 here, so the sum runs from 2^63 to 2^64-2 and does
            // not wrap around in the unsigned type.
            append_number(in, 9223372036854775808ull + rng_below(rng, 9223372036854775807ull));
            instance.description = "a value between 2^63 and 2^64";
            break;
        case 2:
            in += "-9223372036854775809";
            instance.description = "-2^63-1, one below the range";
            break;
        default:
            in += std::to_string(rng_between(rng, 1, 9));
            // One digit from 1 to 9 is already written, and 19 to 40 more follow. Even the
            // smallest result, 10^19, is above 2^63-1, about 9.22 x 10^18, so the value is always
            // out of range.
            for (std::uint64_t i = rng_between(rng, 19, 40); i > 0; --i) {
                in += static_cast<char>('0' + rng_below(rng, 10));
            }
            instance.description = "a value of 20 to 41 digits";
            break;
    }
    in += "\n0\n";
}

void make_volume(Rng& rng, Instance& instance) {
    constexpr int NUMBERS = 100000;
    std::string& in = instance.input;
    // An estimate of 14 bytes a line to spare most reallocations; a longer text still grows as
    // usual.
    in.reserve(NUMBERS * 14);
    for (int i = 0; i < NUMBERS; ++i) {
        std::uint64_t pick = rng_below(rng, 4);
        // One number in four is forced to be a product of two primes above the table. No prime of
        // the table divides it, so trial division finds nothing that would shorten the search.
        if (pick == 0) {
            append_line(in, hard_value(rng, 1));  // walks the whole table
        } else {
            append_line(in, plain_value(rng));
        }
    }
    in += "0\n";
    instance.description = "100,000 numbers, a quarter of them products of two primes above the table";
}

// ---------------------------------------------------------------------------
// The large-number random families

void make_long(Rng& rng, Instance& instance) {
    std::uint64_t count = rng_between(rng, 1, 5);
    for (std::uint64_t i = 0; i < count; ++i) {
        // The target length varies, but growth is capped at 100 digits, the most a line may have
        // before it belongs to the range family. Starting from 1 means that every prime factor
        // comes from the table.
        std::size_t target = static_cast<std::size_t>(rng_between(rng, 90, 100));
        instance.input += digits_text(grow_smooth(rng, digits_of(1), target, 100)) + "\n";
    }
    instance.input += "0\n";
    instance.description = numbers_text(count, "smooth ") + " of 90 to 100 digits";
}

void make_remainder(Rng& rng, Instance& instance) {
    std::uint64_t count = rng_between(rng, 1, 5);
    for (std::uint64_t i = 0; i < count; ++i) {
        // A cofactor without a prime factor below 1,000,000, of 7 to 57 digits.
        Digits cofactor = digits_of(prime_above_table(rng, INT64_LIMIT >> rng_below(rng, 40)));
        // Adds no, one or two further primes of up to 19 digits each, so the longest cofactor has
        // 3 x 19 = 57 digits, well below the cap of 100.
        for (std::uint64_t k = rng_below(rng, 3); k > 0; --k) {
            cofactor = multiply(cofactor, digits_of(prime_above_table(rng, INT64_LIMIT)));
        }
        std::size_t target = static_cast<std::size_t>(rng_between(rng, 20, 100));
        // A cofactor that has reached the target is written as it is. Otherwise grow_smooth
        // multiplies it by primes of the table alone, which leaves the cofactor itself intact.
        if (target < cofactor.size()) target = cofactor.size();
        instance.input += digits_text(grow_smooth(rng, cofactor, target, 100)) + "\n";
    }
    instance.input += "0\n";
    instance.description = numbers_text(count) + " with a cofactor above the table";
}

void make_zeros(Rng& rng, std::uint64_t kind, Instance& instance) {
    std::string& in = instance.input;
    // The line that ends the input is 0, 00 or 000, since any of them has to count as zero.
    std::string zero_line(static_cast<std::size_t>(rng_between(rng, 1, 3)), '0');
    if (kind == 0) {  // the first line is a zero line, and more follows it
        in = zero_line + "\n12\n";
        instance.description = "a first line of " + zero_line + ", then a number that is never read";
        return;
    }
    std::uint64_t count = rng_between(rng, 1, 5);
    for (std::uint64_t i = 0; i < count; ++i) {
        in += std::string(static_cast<std::size_t>(rng_between(rng, kind == 1 ? 1 : 0, 5)), '0');
        // One value in three is a single digit, so that zeros also stand before very short
        // numbers, such as 0007. It is never 0, because a line of nothing but zeros would end the
        // input too early.
        std::uint64_t value = rng_below(rng, 3) == 0 ? rng_between(rng, 1, 9) : plain_value(rng);
        append_line(in, value);
    }
    in += zero_line + "\n";
    if (kind == 2) in += "junk after the zero line\n";
    instance.description = numbers_text(count) + " with leading zeros, then the line " + zero_line;
}

void make_malformed_big(Rng& rng, std::uint64_t kind, Instance& instance) {
    if (kind >= MALFORMED_OWN_KINDS) {
        make_malformed_lenient(rng, Variant::BIG, static_cast<int>(kind) - MALFORMED_OWN_KINDS, instance);
        return;
    }
    // Unlike the 64-bit builder this allows no good number, so the bad line can also be the first.
    std::uint64_t good = rng_between(rng, 0, 4);
    std::string& in = instance.input;
    append_good_numbers(rng, in, good);
    // Drawn before the switch for every kind, although the empty line makes no use of it.
    std::string number = std::to_string(plain_value(rng));
    const char* what = "";
    switch (kind) {
        case 0:
            in += "\n";
            what = "an empty line";
            break;
        case 1:
            in += rng_below(rng, 2) == 0 ? " " + number + "\n" : number + " \n";
            what = "a blank beside a number";
            break;
        case 2:
            in += (rng_below(rng, 2) == 0 ? "+" : "-") + number + "\n";
            what = "a signed number";
            break;
        case 3:
            in += number + "\r\n";
            what = "a carriage return before the line feed";
            break;
        case 4:
            in += number;
            what = "a last line without its line feed";
            break;
        default:
            in += number + static_cast<char>('a' + rng_below(rng, 26)) + "\n";
            what = "a letter after a number";
            break;
    }
    if (kind != 4) in += "0\n";
    instance.description = std::string(what) + " after " + numbers_text(good);
}

void make_range_big(Rng& rng, Instance& instance) {
    append_good_numbers(rng, instance.input, rng_between(rng, 0, 2));
    std::size_t digits = static_cast<std::size_t>(rng_between(rng, 101, 120));
    // The first digit is never 0, so the number really has 101 to 120 significant digits and not a
    // shorter value behind leading zeros.
    instance.input += static_cast<char>('1' + rng_below(rng, 9));
    for (std::size_t i = 1; i < digits; ++i) instance.input += static_cast<char>('0' + rng_below(rng, 10));
    instance.input += "\n0\n";
    instance.description = "a line of " + std::to_string(digits) + " digits";
}

// The tag goes into the random state in instance_seed and make_instance, so renaming a family
// changes the instances that its seeds give. The variant is mixed in because names such as
// "malformed" exist in both.
std::uint64_t family_tag(const Family& family) {
    // FNV-1a of the name and the variant: each family draws its own sequence.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char* c = family.name; *c != '\0'; ++c) {
        hash = (hash ^ static_cast<unsigned char>(*c)) * 1099511628211ull;
    }
    return (hash ^ (family.variant == Variant::BIG ? 1u : 0u)) * 1099511628211ull;
}

bool named(const Family& family, const char* name) { return std::strcmp(family.name, name) == 0; }

}  // namespace

// This is the SplitMix64 generator: the state advances by a constant and the output is a scrambled
// copy of it. Unsigned arithmetic wraps modulo 2^64, as the method needs. Any starting state
// works, 0 included, and changing a constant here changes every random instance.
std::uint64_t rng_next(Rng& rng) {
    std::uint64_t z = (rng.state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// Returns 0 to bound - 1. The bound must not be 0, as the remainder would then be undefined.
std::uint64_t rng_below(Rng& rng, std::uint64_t bound) { return rng_next(rng) % bound; }

// Both ends are included: 21 to 45 gives 25 possible values. low must not exceed high, and the
// full 64-bit range is not allowed, because high - low + 1 would wrap to 0.
std::uint64_t rng_between(Rng& rng, std::uint64_t low, std::uint64_t high) {
    return low + rng_below(rng, high - low + 1);
}

const std::vector<Family>& all_families() { return FAMILIES; }

// The pointer refers to an element of the constant FAMILIES, so it stays valid and the caller does
// not own it. It is null when the variant has no family of that name.
const Family* find_family(Variant variant, const std::string& name) {
    for (const Family& family : FAMILIES) {
        if (family.variant == variant && name == family.name) return &family;
    }
    return nullptr;
}

// A catalogue is always run whole, whatever the count. Otherwise the count is divided, but never
// down to nothing: for the volume family with its divisor of 50, a count of 100 gives 2 instances
// and a count of 30 gives 1.
int family_instance_count(const Family& family, int count) {
    if (family.catalogue_size > 0) return family.catalogue_size;
    int runs = count / family.count_divisor;
    return runs > 0 ? runs : 1;
}

std::uint32_t instance_seed(const Family& family, std::uint32_t base_seed, int index) {
    if (family.catalogue_size > 0) return static_cast<std::uint32_t>(index);
    // The base seed fills the upper half of the word and the index the lower, so different pairs
    // start from different states within a family.
    Rng rng{family_tag(family) ^ (std::uint64_t{base_seed} << 32) ^ static_cast<std::uint64_t>(index)};
    std::uint64_t kinds = static_cast<std::uint64_t>(family.kinds);
    std::uint64_t seed = rng_next(rng) & 0xffffffffull;
    // Rounds the seed down to a multiple of kinds and adds the index modulo kinds, so that
    // consecutive indexes go through all kinds in turn. With 13 kinds, a draw of 1000 and index 5
    // the seed is 988 + 5 = 993, and 993 % 13 = 5.
    seed = seed / kinds * kinds + static_cast<std::uint64_t>(index) % kinds;
    // The sum can pass 32 bits, and plain truncation would change the kind. With 13 kinds the
    // largest draw rounds down to 4294967287; adding 12 gives 4294967299, and taking off 13 gives
    // 4294967286, which is still of kind 12.
    if (seed > 0xffffffffull) seed -= kinds;
    return static_cast<std::uint32_t>(seed);
}

// A random family accepts any seed. For a catalogue this test must come before make_instance,
// which indexes with the seed unchecked.
bool seed_is_valid(const Family& family, std::uint32_t seed) {
    return family.catalogue_size == 0 || seed < static_cast<std::uint32_t>(family.catalogue_size);
}

void make_instance(const Family& family, std::uint32_t seed, Instance& instance) {
    instance.family = &family;
    instance.seed = seed;
    // The builders append to these strings, so an Instance that is used again has to be emptied
    // first.
    instance.input.clear();
    instance.description.clear();
    if (family.catalogue_size > 0) {
        const CatalogueItem& item = catalogue_for(family.variant, named(family, "examples"))[seed];
        instance.input = item.input;
        instance.description = item.description;
        return;
    }
    // This branch runs factref in this process and takes no lock itself, so the caller has to hold
    // reference_mutex().
    if (named(family, "generated")) {
        instance.input = generate_with_factref(family.variant, seed);
        instance.description = std::string("factref -generate") +
                               (family.variant == Variant::BIG ? " -big" : "") +
                               " -seed=" + std::to_string(seed);
        return;
    }
    Rng rng{family_tag(family) ^ (std::uint64_t{seed} * 0x2545f4914f6cdd1dull)};
    // The kind comes from the seed itself and not from a random draw, which is what lets
    // instance_seed choose it; a family with one kind always gets 0.
    std::uint64_t kind = seed % static_cast<std::uint32_t>(family.kinds);
    bool big = family.variant == Variant::BIG;
    if (named(family, "hard")) {
        make_hard(rng, kind, instance);
    } else if (named(family, "malformed")) {
        big ? make_malformed_big(rng, kind, instance) : make_malformed_int64(rng, kind, instance);
    } else if (named(family, "range")) {
        big ? make_range_big(rng, instance) : make_range_int64(rng, kind, instance);
    } else if (named(family, "volume")) {
        make_volume(rng, instance);
    } else if (named(family, "long")) {
        make_long(rng, instance);
    } else if (named(family, "remainder")) {
        make_remainder(rng, instance);
    } else if (named(family, "zeros")) {
        make_zeros(rng, kind, instance);
    }
}
