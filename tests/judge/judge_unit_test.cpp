// The judge's parts in process: families, shrinking, differences, verdicts,
// and whole runs against a fake program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

#include "judge/compare.hpp"
#include "judge/expected.hpp"
#include "judge/families.hpp"
#include "judge/judge.hpp"
#include "judge/shrink.hpp"

namespace {

// Looks the family up by variant as well as by name, because names such as "malformed" and "range"
// exist in both variants. The name is attached to the expectation, so a misspelt one shows up in
// the failure text.
const Family& family(Variant variant, const char* name) {
    const Family* found = find_family(variant, name);
    EXPECT_NE(found, nullptr) << name;
    return *found;
}

// Builds one instance while holding the lock on the reference, which is released on return. A
// std::mutex can't be locked twice by one thread, so a caller must not hold reference_mutex()
// already.
Instance instance_of(const Family& f, std::uint32_t seed) {
    Instance instance;
    std::lock_guard<std::mutex> lock(reference_mutex());
    make_instance(f, seed, instance);
    return instance;
}

// Asks the reference for the right output, error text and status under the same lock as
// instance_of. The fake program double_star_powers also comes through here during a run with four
// jobs, so the lock must cover the whole computation.
Expected expected_of(Variant variant, const std::string& input) {
    Expected expected;
    std::lock_guard<std::mutex> lock(reference_mutex());
    compute_expected(variant, input, expected);
    return expected;
}

// ---------------------------------------------------------------------------
// Families

// The new families draw from a generator of their own: these bytes are the
// same on every platform and every C++ library.
TEST(Families, InstancesArePinned) {
    const Family& hard = family(Variant::INT64, "hard");
    // Index 0 must give a seed of kind 0. 388684000 is divisible by 8, the step by which
    // HardKindsHitTheirBranches moves between seeds of one kind.
    EXPECT_EQ(instance_seed(hard, 2022, 0), 388684000u);
    EXPECT_EQ(instance_of(hard, 16).input,
              "6560481908605287907\n747417234280724921\n5034364282301\n215681815025147\n288947614327\n"
              "930853569161\n285084157705206317\n3278090326694563\n6834578252831993\n596323239680713\n0\n");
    // The -356 before the closing 0 is the only token here that isn't plain digits. Seed 3 falls
    // among the first six kinds, which RandomInstancesHaveTheirShape expects to end with status
    // 100.
    EXPECT_EQ(instance_of(family(Variant::INT64, "malformed"), 3).input,
              "9223372036854014016\n439\n312\n403515\n716\n-356\n0\n");
    EXPECT_EQ(
        instance_of(family(Variant::BIG, "long"), 1).input,
        "210361035737059108250552994500331506242547895667613671392057063305990673684496059255564774148375\n"
        "269236243049356772346044610929190570423883063470583700748110455507396426346007509663891899709477813"
        "\n"
        "91576839358900167905395693231102195530691883030618660124333341561551525964034362986300569675312523\n"
        "0\n");
}

TEST(Families, SeedsCycleThroughTheKinds) {
    for (const Family& f : all_families()) {
        // A family with a catalogue is addressed by position, from 0 to catalogue_size - 1, as the
        // "edge" loop further down does, so the rule about kinds isn't checked for it.
        if (f.catalogue_size > 0) continue;
        for (int i = 0; i < 20; ++i) {
            std::uint32_t seed = instance_seed(f, 7, i);
            // The remainder of the seed picks the kind, so consecutive indexes visit the kinds in
            // turn. With 8 kinds, index 10 must get a seed that leaves 2 when divided by 8.
            EXPECT_EQ(seed % static_cast<std::uint32_t>(f.kinds), static_cast<std::uint32_t>(i % f.kinds))
                << f.name;
            // The same index under another run seed must give another instance, or changing the
            // run seed would repeat old inputs.
            EXPECT_NE(seed, instance_seed(f, 8, i)) << f.name;
        }
    }
}

TEST(Families, GeneratedIsWhatTheGeneratorWrites) {
    for (Variant variant : {Variant::INT64, Variant::BIG}) {
        Instance instance = instance_of(family(variant, "generated"), 19);
        // Taken only after instance_of has returned, since that helper locks the same mutex.
        // Moving this line above the call would make the thread wait for itself.
        std::lock_guard<std::mutex> lock(reference_mutex());
        EXPECT_EQ(instance.input, generate_with_factref(variant, 19));
        // The last three bytes must be a line holding a lone 0. The line feed in front rules out a
        // number that merely ends in 0, such as 10.
        EXPECT_EQ(instance.input.substr(instance.input.size() - 3), "\n0\n");
    }
}

// Each random family reaches what it is named for.
TEST(Families, RandomInstancesHaveTheirShape) {
    // One row per random family: the status that the reference must return for its instances, and
    // the pattern that the factor lines must match from end to end.
    struct Shape {
        Variant variant;
        const char* family;
        int status;
        const char* every_second_line;  // a pattern each factor line matches
    };
    // A factor line: factors p or p^e joined by " x ", a remainder glued on.
    const char* const FACTORS = "[1-9][0-9^]*( x [1-9][0-9^]*)*";
    // Inside [0-9^] the caret isn't first, so it stands for itself and lets exponents through. The
    // reference writes a remainder as "1 x R" directly after the last factor: 2 times 1000003
    // becomes "21 x 1000003". The "remainder" row therefore looks for a digit followed by "1 x"
    // and at least seven digits, or for "1 x" at the start when no factor was found.
    const Shape shapes[] = {
        {Variant::INT64, "hard", 0, FACTORS},
        {Variant::INT64, "malformed", 100, FACTORS},
        {Variant::INT64, "range", 100, FACTORS},
        {Variant::BIG, "long", 0, "[1-9][0-9]*(\\^[0-9]+)?( x [1-9][0-9]*(\\^[0-9]+)?)*"},  // no remainder
        {Variant::BIG, "remainder", 0, ".*[0-9]1 x [1-9][0-9]{6,}|1 x [1-9][0-9]{6,}"},
        {Variant::BIG, "zeros", 0, "[1-9][0-9^]*( x [1-9][0-9^]*)*( x 0[0-9]+)?"},  // 1 x 007
        {Variant::BIG, "malformed", 100, FACTORS},
        {Variant::BIG, "range", 100, FACTORS},
    };
    for (const Shape& shape : shapes) {
        const Family& f = family(shape.variant, shape.family);
        for (int i = 0; i < 24; ++i) {
            // The malformed families' lenient kinds are checked below: a prefix 0x1A ends at its 0.
            if (std::string(shape.family) == "malformed" && i % f.kinds >= 6) continue;
            Instance instance = instance_of(f, instance_seed(f, 1, i));
            Expected expected = expected_of(shape.variant, instance.input);
            // The status belongs to the whole input: one refused number gives 100 even if the
            // numbers before it were answered. Those earlier answers are still in the output and
            // are checked below.
            EXPECT_EQ(expected.status, shape.status) << f.name << ": " << instance.description;
            EXPECT_EQ(expected.err, shape.status == 0 ? "" : "Error: Chybny vstup!\n") << f.name;
            std::istringstream lines(expected.out);
            std::string line;
            for (int n = 0; std::getline(lines, line); ++n) {
                // Each answered number takes two output lines, a heading and its factors. Counting
                // from 0, the factors are on the odd lines.
                if (n % 2 == 1) {
                    EXPECT_TRUE(std::regex_match(line, std::regex(shape.every_second_line))) << line;
                }
            }
        }
    }
}

TEST(Families, HardKindsHitTheirBranches) {
    const Family& hard = family(Variant::INT64, "hard");
    // Indexed by kind. Primes of the table have at most six digits here, so a prime above it has
    // at least seven, and the product of two has at least 13: 1000003 squared is 1000006000009.
    // Nothing comes before the "1 x" in those two kinds because no factor of the table divides the
    // number.
    const char* patterns[] = {
        "[0-9^ x]*[0-9]1 x [0-9]+",                              // glued remainder
        "1 x [0-9]{13,}",                                        // two primes above the table
        "1 x [0-9]{7,}",                                         // a prime above the table
        "[0-9]{1,6}",                                            // a prime of the table
        "[0-9]+\\^[0-9]+( x [0-9]+)?|[0-9]+ x [0-9]+\\^[0-9]+",  // a high power
    };
    for (std::uint32_t kind = 0; kind < 5; ++kind) {
        // Steps of 8 stay on one kind, giving ten seeds for each: kind 3 uses 3, 11, 19 and so on
        // up to 75. If the number of kinds in "hard" changes, this step must change with it.
        for (std::uint32_t seed = kind; seed < 80; seed += 8) {
            Expected expected = expected_of(Variant::INT64, instance_of(hard, seed).input);
            std::istringstream lines(expected.out);
            std::string line;
            for (int n = 0; std::getline(lines, line); ++n) {
                if (n % 2 == 1) {
                    EXPECT_TRUE(std::regex_match(line, std::regex(patterns[kind]))) << kind << ": " << line;
                }
            }
        }
    }
}

TEST(Families, LongNumbersHave90To100Digits) {
    const Family& f = family(Variant::BIG, "long");
    for (std::uint32_t seed = 0; seed < 30; ++seed) {
        std::istringstream lines(instance_of(f, seed).input);
        // Stops at the closing "0", which is far shorter than the bounds and would fail them.
        for (std::string line; std::getline(lines, line) && line != "0";) {
            EXPECT_GE(line.size(), 90u);
            EXPECT_LE(line.size(), 100u);
        }
    }
}

// Text that a common language's number reader or tokenizer takes beyond what
// factref does, and what such a reader makes of it, written as factref reads
// a number (a separator becomes a line feed, an undecodable byte is dropped).
struct LenientReading {
    const char* shown;  // how the instance's description begins
    const char* text;   // the bytes in the input
    // Decimal digits for a number, a line feed for a separator, and an empty string for a byte
    // that is dropped. leniently_read puts it in the place of text.
    const char* reading;
    const char* kind;  // the kind the description names
};

// The readings are worked out by value: 0x1A is 16 + 10 = 26, 0o17 is 8 + 7 = 15, 0b101 is 4 + 1 =
// 5, and 010 read as octal is 8. In the rows for control bytes, the first column holds a backslash
// and letters as the description prints them, while the second holds the byte itself. A new row
// must also appear in at least two "edge" instances of both variants.
const LenientReading LENIENT_READINGS[] = {
    {"1_000", "1_000", "1000", "a digit separator"},
    {"1,000", "1,000", "1000", "a digit separator"},
    {"1'000", "1'000", "1000", "a digit separator"},
    {"10.0", "10.0", "10", "a decimal point or exponent"},
    {"1e3", "1e3", "1000", "a decimal point or exponent"},
    {"1E3", "1E3", "1000", "a decimal point or exponent"},
    {"Arabic-Indic 12", "\xd9\xa1\xd9\xa2", "12", "Unicode decimal digits"},
    {"extended Arabic-Indic 12", "\xdb\xb1\xdb\xb2", "12", "Unicode decimal digits"},
    {"Devanagari 12", "\xe0\xa5\xa7\xe0\xa5\xa8", "12", "Unicode decimal digits"},
    {"full-width 12", "\xef\xbc\x91\xef\xbc\x92", "12", "Unicode decimal digits"},
    {"\\x1c", "\x1c", "\n", "a separator outside C's white space"},
    {"\\x1d", "\x1d", "\n", "a separator outside C's white space"},
    {"\\x1e", "\x1e", "\n", "a separator outside C's white space"},
    {"\\x1f", "\x1f", "\n", "a separator outside C's white space"},
    {"\\x01", "\x01", "\n", "a separator outside C's white space"},
    {"the byte \\x85", "\x85", "\n", "a separator outside C's white space"},
    {"U+0085", "\xc2\x85", "\n", "a separator outside C's white space"},
    {"U+00A0", "\xc2\xa0", "\n", "a separator outside C's white space"},
    {"U+2003", "\xe2\x80\x83", "\n", "a separator outside C's white space"},
    {"U+3000", "\xe3\x80\x80", "\n", "a separator outside C's white space"},
    {"0x1A", "0x1A", "26", "a base prefix"},
    {"0X1A", "0X1A", "26", "a base prefix"},
    {"0o17", "0o17", "15", "a base prefix"},
    {"0O17", "0O17", "15", "a base prefix"},
    {"0b101", "0b101", "5", "a base prefix"},
    {"0B101", "0B101", "5", "a base prefix"},
    {"010", "010", "8", "a base prefix"},
    {"- 0", "- 0", "0", "a sign followed by a blank"},
    {"+ 5", "+ 5", "5", "a sign followed by a blank"},
    {"the byte \\x80", "\x80", "", "a byte of 0x80 or more"},
    {"the byte \\xff", "\xff", "", "a byte of 0x80 or more"},
};

const LenientReading* lenient_reading_of(const Instance& instance) {
    for (const LenientReading& row : LENIENT_READINGS) {
        // Calling rfind with position 0 tests for a prefix only. The added blank makes the match
        // end at a whole label, so "010" wouldn't match a description that begins with "0101".
        if (instance.description.rfind(std::string(row.shown) + " ", 0) == 0) return &row;
    }
    // Null means that the instance holds none of these texts; both loops that call this skip such
    // an instance.
    return nullptr;
}

// The input as the lenient reader sees it. A separator of the large variant
// next to a line's start or end vanishes (a line is stripped), else it
// splits the line.
std::string leniently_read(Variant variant, const std::string& input, const LenientReading& row) {
    std::string text = row.text;
    std::size_t at = input.find(text);
    if (std::string(row.shown) == "010") {  // a whole line: random numbers may hold 010
        // Searching for the line feeds on both sides finds 010 only as a line of its own, and the
        // + 1 steps over the first of them. In "12\n010\n0\n" the match is at 2, so the text
        // starts at 3 and the result is "12\n8\n0\n". With no line feed before it, 010 is taken to
        // be the first line, at 0.
        at = input.rfind("\n010\n") != std::string::npos ? input.rfind("\n010\n") + 1 : 0;
    }
    EXPECT_NE(at, std::string::npos) << row.shown;
    std::string reading = row.reading;
    // Only the large variant needs this, as it reads whole lines. With digits on both sides the
    // separator becomes a line feed and makes two numbers; in "12\x1c\n" it has a digit on one
    // side only, so it disappears and leaves "12\n" instead of adding an empty line.
    if (variant == Variant::BIG && reading == "\n") {
        bool digit_before = at > 0 && input[at - 1] >= '0' && input[at - 1] <= '9';
        std::size_t end = at + text.size();
        bool digit_after = end < input.size() && input[end] >= '0' && input[end] <= '9';
        if (!digit_before || !digit_after) reading = "";
    }
    return input.substr(0, at) + reading + input.substr(at + text.size());
}

// Each lenient instance changes the answer for a reader that takes the text:
// the reference answers it differently from what that reader sees.
void expect_lenient_instance_matters(Variant variant, const Instance& instance, const LenientReading& row) {
    // The description must name the kind between ": " and "; ", so that a reader of a failure
    // report learns which leniency the instance tries.
    EXPECT_NE(instance.description.find(std::string(": ") + row.kind + "; "), std::string::npos)
        << instance.description;
    Expected as_is = expected_of(variant, instance.input);
    Expected lenient = expected_of(variant, leniently_read(variant, instance.input, row));
    // Equal output and status would mean that the instance can't tell the lenient reader from the
    // reference. This is tolerated for one kind only, and only if the reference accepts the input.
    if (as_is.out == lenient.out && as_is.status == lenient.status) {
        // A byte after the end that factref reads: a strict UTF-8 decoder refuses the whole input.
        EXPECT_STREQ(row.kind, "a byte of 0x80 or more") << instance.description;
        EXPECT_EQ(as_is.status, 0) << instance.description;
    }
}

TEST(Families, EveryLenientTextChangesTheAnswerInBothVariants) {
    for (Variant variant : {Variant::INT64, Variant::BIG}) {
        const Family& edge = family(variant, "edge");
        std::map<std::string, int> places;  // per text, the edge instances that hold it
        for (int seed = 0; seed < edge.catalogue_size; ++seed) {
            Instance instance = instance_of(edge, static_cast<std::uint32_t>(seed));
            const LenientReading* row = lenient_reading_of(instance);
            if (row == nullptr) continue;
            ++places[row->shown];
            expect_lenient_instance_matters(variant, instance, *row);
        }
        for (const LenientReading& row : LENIENT_READINGS) {
            // Indexing the map adds a count of 0 for a text that no instance held, so a missing
            // text fails here like one that was found only once.
            EXPECT_GE(places[row.shown], 2) << row.shown << (variant == Variant::BIG ? " (--big)" : "");
        }
        // The random family: after its own six kinds, one kind per leniency, each at random places.
        const Family& malformed = family(variant, "malformed");
        std::set<std::string> kinds;
        // The kind follows the index, so three times the number of kinds visits each kind three
        // times.
        for (int i = 0; i < 3 * malformed.kinds; ++i) {
            Instance instance = instance_of(malformed, instance_seed(malformed, 2022, i));
            const LenientReading* row = lenient_reading_of(instance);
            if (row == nullptr) continue;
            kinds.insert(row->kind);
            expect_lenient_instance_matters(variant, instance, *row);
        }
        // The table names seven different kinds, from digit separators to bytes of 0x80 or more.
        // The random family must have produced each of them, whichever text of the kind it picked.
        EXPECT_EQ(kinds.size(), 7u);
    }
}

// ---------------------------------------------------------------------------
// Shrinking

TEST(Shrink, SplitsTokensWithTheirWhiteSpace) {
    // White space belongs to the token before it, and only leading white space becomes an item of
    // its own, so joining the items gives the input back. The literal reaches the function as a C
    // string and ends at its NUL, which is why no item follows "12abc".
    EXPECT_EQ(split_items(Variant::INT64, " \t10 4\n\n12abc\0 0"),
              (std::vector<std::string>{" \t", "10 ", "4\n\n", "12abc"}));
    // The explicit length of 6 keeps the NUL in the string. It isn't white space, so it stays part
    // of the token "10\0".
    std::string with_nul("10\0 0\n", 6);
    EXPECT_EQ(split_items(Variant::INT64, with_nul),
              (std::vector<std::string>{std::string("10\0 ", 4), "0\n"}));
    // In the large variant an item is a whole line with its line feed. An empty line counts as an
    // item, a carriage return stays in its line, and the last line may lack a line feed.
    EXPECT_EQ(split_items(Variant::BIG, "12\n\n007\r\n5"),
              (std::vector<std::string>{"12\n", "\n", "007\r\n", "5"}));
}

TEST(Shrink, CutsAfterTheNumberOfTheFirstDifferingLine) {
    std::vector<std::string> items = {" ", "10 ", "4 ", "6", "0\n"};
    std::vector<std::string> cut;
    ASSERT_TRUE(cut_after_answer(Variant::INT64, items, 3, 4, cut));  // line 4: the answer to 4
    EXPECT_EQ(cut, (std::vector<std::string>{" ", "10 ", "4 ", "0\n"}));
    ASSERT_TRUE(cut_after_answer(Variant::INT64, items, 3, 5, cut));
    // The 6 had no white space after it, so it gains a line feed. Without one, the 6 and the
    // closing 0 would join into 60.
    EXPECT_EQ(cut, (std::vector<std::string>{" ", "10 ", "4 ", "6\n", "0\n"}));
    EXPECT_FALSE(cut_after_answer(Variant::INT64, items, 3, 7, cut));  // past the last answer
    // 0 is what first_differing_line returns for equal texts, so there is no line to cut after.
    EXPECT_FALSE(cut_after_answer(Variant::INT64, items, 3, 0, cut));
}

// Where the reference stops reading: the item after the answered numbers.
TEST(Shrink, FindsTheItemWhereReadingStops) {
    struct Case {
        Variant variant;
        std::vector<std::string> items;
        std::size_t answered;
        // True if no item is left after the answered numbers; the text is then empty.
        bool end;
        const char* text;
    };
    // The text comes without its separator, but what counts as one depends on the variant. The
    // 64-bit variant drops the blank of "- ", while the large variant drops only the line feed and
    // keeps the carriage return in "7\r".
    const Case cases[] = {
        {Variant::INT64, {"10 ", "- ", "0\n"}, 1, false, "-"},
        {Variant::INT64, {" ", "10 ", "0\n"}, 1, false, "0"},
        {Variant::INT64, {"10 ", "4\n"}, 2, true, ""},
        {Variant::BIG, {"12\n", "7\r\n", "0\n"}, 1, false, "7\r"},
        {Variant::BIG, {"12\n", "5"}, 1, false, "5"},
        {Variant::BIG, {"12\n"}, 1, true, ""},
    };
    for (const Case& c : cases) {
        StopItem stop = stop_item(c.variant, c.items, c.answered);
        EXPECT_EQ(stop.end, c.end) << c.text;
        EXPECT_EQ(stop.text, c.text);
    }
    // Dropping the "- " would move the stop from a refused token to the closing 0. The two must
    // compare as different, so that a shrunk input can be told from one that ends for another
    // reason.
    EXPECT_FALSE(
        same_stop(stop_item(Variant::INT64, {"- ", "0\n"}, 0), stop_item(Variant::INT64, {"0\n"}, 0)));
}

// State for the holds_needle callback: the text that an input needs in order to fail, and how
// often the callback was asked.
struct Needle {
    std::string text;
    int calls = 0;
};

// Plays the test for "does this input still fail". The context must point to a Needle, since it
// arrives as a bare pointer and is cast without a check.
bool holds_needle(void* context, const std::string& input) {
    auto& needle = *static_cast<Needle*>(context);
    ++needle.calls;
    return input.find(needle.text) != std::string::npos;
}

TEST(Shrink, DropsEveryItemThatTheFailureDoesNotNeed) {
    std::vector<std::string> items;
    for (int i = 0; i < 1000; ++i) items.push_back(std::to_string(i) + "\n");
    // The leading line feed belongs to the item before 617, so one neighbour must survive as well.
    // That is why two items remain and not one.
    Needle needle{"\n617\n"};
    drop_items(items, holds_needle, &needle, 1000);
    EXPECT_EQ(items, (std::vector<std::string>{"616\n", "617\n"}));
    // Trying the 1000 items one at a time would take about 1000 calls. A bound of 60 holds only if
    // large groups of items are dropped at once.
    EXPECT_LT(needle.calls, 60);
}

TEST(Shrink, StopsAfterItsBudget) {
    std::vector<std::string> items(100, "x\n");
    Needle needle{"never"};
    // No input holds this needle, so every attempt to drop something is refused. The return value
    // is the number of attempts spent, and the items must come back unchanged.
    EXPECT_EQ(drop_items(items, holds_needle, &needle, 10), 10);
    EXPECT_EQ(items.size(), 100u);
}

TEST(Shrink, FirstDifferingLine) {
    // Lines count from 1, and 0 means no difference. If one text ends early, the first line it
    // lacks is the differing one; a missing final line feed counts as a difference in the last
    // line.
    EXPECT_EQ(first_differing_line("a\nb\nc\n", "a\nb\nc\n"), 0u);
    EXPECT_EQ(first_differing_line("a\nb\nc\n", "a\nx\nc\n"), 2u);
    EXPECT_EQ(first_differing_line("a\nb\n", "a\nb\nc\n"), 3u);
    EXPECT_EQ(first_differing_line("a\nb\n", "a\nb"), 2u);
    EXPECT_EQ(first_differing_line("", "x"), 1u);
}

// ---------------------------------------------------------------------------
// Differences and verdicts

TEST(Difference, CaretUnderTheFirstDifferingByte) {
    // The label takes 16 columns and the texts differ at their second character, so the caret
    // follows 17 blanks.
    EXPECT_EQ(first_difference_text("H\n21 x 1000003\n", "H\n2 x 1 x 1000003\n", "standard output"),
              "    line 2 of standard output:\n"
              "      expected: 21 x 1000003\n"
              "      actual:   2 x 1 x 1000003\n"
              "                 ^\n");
    // A tab is shown as the two characters \t. The caret counts them as two columns, so it stands
    // under the c and not under the mark.
    EXPECT_EQ(first_difference_text("a\tb\n", "a\tc\n", "standard error"),
              "    line 1 of standard error:\n"
              "      expected: a\\tb\n"
              "      actual:   a\\tc\n"
              "                   ^\n");
    EXPECT_EQ(first_difference_text("same\n", "same\n", "standard output"), "");
}

TEST(Difference, MissingLinesAndLineFeeds) {
    EXPECT_EQ(first_difference_text("a\nb\n", "a\n", "standard output"),
              "    line 2 of standard output:\n"
              "      expected: b\n"
              "      actual:   (nothing: the standard output ends after line 1)\n");
    // An expected text that is empty gets its own wording, as there is no last line that it could
    // be said to end after.
    EXPECT_EQ(first_difference_text("", "x\n", "standard output"),
              "    line 1 of standard output:\n"
              "      expected: (nothing: the expected standard output is empty)\n"
              "      actual:   x\n");
    EXPECT_EQ(first_difference_text("a\nb\n", "a\nb", "standard output"),
              "    line 2 of standard output:\n"
              "      expected: b\n"
              "      actual:   b   [no line feed]\n"
              "                 ^\n");
}

// The differing lines show the bytes as the program wrote them; only what
// cannot be seen is marked.
TEST(Difference, ShowsTrailingBlanksAndQuotesAsWritten) {
    // The trailing blank is shown as the visible sign U+2420. The caret stands under it, at the
    // point where the expected line has already ended.
    EXPECT_EQ(first_difference_text("Prvociselny rozklad cisla 10 je:\n2 x 5\n",
                                    "Prvociselny rozklad cisla 10 je: \n2 x 5\n", "standard output"),
              "    line 1 of standard output:\n"
              "      expected: Prvociselny rozklad cisla 10 je:\n"
              "      actual:   Prvociselny rozklad cisla 10 je:\xe2\x90\xa0\n"
              "                                                ^\n");
    EXPECT_EQ(
        first_difference_text("Error: Chybny vstup!\n",
                              "Exception in thread \"main\" java.lang.NumberFormatException: For input "
                              "string: \"1_000\" at C:\\x\n",
                              "standard error"),
        "    line 1 of standard error:\n"
        "      expected: Error: Chybny vstup!\n"
        "      actual:   Exception in thread \"main\" java.lang.NumberFormatException: For input string: "
        "\"1_000\" at C:\\x\n"
        "                 ^\n");
    // A carriage return and an escape are marked; the caret counts the marks' columns.
    EXPECT_EQ(first_difference_text("2 x 5\n", "2 x 5\r\n", "standard output"),
              "    line 1 of standard output:\n"
              "      expected: 2 x 5\n"
              "      actual:   2 x 5\\r\n"
              "                     ^\n");
    // The escape byte takes four columns as \x1b and "[m " takes three more, so the differing
    // letter is seven columns after the label.
    EXPECT_EQ(first_difference_text("\x1b[m a\n", "\x1b[m b\n", "standard output"),
              "    line 1 of standard output:\n"
              "      expected: \\x1b[m a\n"
              "      actual:   \\x1b[m b\n"
              "                       ^\n");
}

// There are 15 characters before the differing digit, so the caret follows 16 + 15 = 31 blanks.
// Counting bytes would give 33 and put it past the end of the line.
TEST(Difference, CaretCountsCharactersNotBytes) {
    // "rozklad čísla": č and í are two bytes each, one column each.
    EXPECT_EQ(first_difference_text("rozklad \xc4\x8d\xc3\xadsla 10\n", "rozklad \xc4\x8d\xc3\xadsla 11\n",
                                    "standard output"),
              "    line 1 of standard output:\n"
              "      expected: rozklad \xc4\x8d\xc3\xadsla 10\n"
              "      actual:   rozklad \xc4\x8d\xc3\xadsla 11\n"
              "                               ^\n");
    // Two letters that differ in their second byte: the caret is under the letter.
    EXPECT_EQ(first_difference_text("a\xc3\xa1\n", "a\xc3\xa9\n", "standard output"),
              "    line 1 of standard output:\n"
              "      expected: a\xc3\xa1\n"
              "      actual:   a\xc3\xa9\n"
              "                 ^\n");
}

// A large-number line that the reference rejects for a reason that is easy
// to miss gets a hint naming the line and the reason. Each case is checked
// against the reference itself: it rejects exactly that line.
struct BigLineCase {
    const char* name;
    std::string input;
    std::size_t rejected_line;  // 0: no hint
    const char* reason;
};

// Must stay above the table that uses it: objects at namespace scope in one source file are built
// in order of definition, so the rows would otherwise copy a string that doesn't exist yet.
const std::string DIGITS_100(100, '7');

const BigLineCase BIG_LINE_CASES[] = {
    {"101 digits", DIGITS_100 + "1\n0\n", 1, "this line has 101 characters; a number has at most 100 digits"},
    {"100 digits pass, 150 do not", DIGITS_100 + "\n" + DIGITS_100 + std::string(50, '1') + "\n0\n", 2,
     "this line has 150 characters; a number has at most 100 digits"},
    {"101 zeros", std::string(101, '0') + "\n", 1,
     "this line has 101 characters; a number has at most 100 digits"},
    {"a minus sign", "12\n-5\n0\n", 2, "this line starts with a sign ('-'); a number is digits alone"},
    {"a plus sign", "+5\n0\n", 1, "this line starts with a sign ('+'); a number is digits alone"},
    {"a Windows line end", "12\r\n0\r\n", 1,
     "this line has a carriage return (\\r) where its line feed should be; a number line ends in a line feed "
     "alone"},
    {"no line feed at the end", "12\n34", 2,
     "this line has no line feed (the input ends after its digits); a number line ends in a line feed"},
    {"a blank after the digits: plain to see", "12 \n0\n", 0, ""},
    {"a letter", "12\nabc\n0\n", 0, ""},
    {"an empty line", "12\n\n0\n", 0, ""},
    {"well formed", "12\n0\n", 0, ""},
    {"the input ends before its zero", "12\n", 0, ""},
};

// GoogleTest finds this function by its name and argument type, and prints the case's name in
// place of the raw bytes of the struct.
void PrintTo(const BigLineCase& c, std::ostream* os) { *os << c.name; }

class BigLineHint : public testing::TestWithParam<BigLineCase> {};

TEST_P(BigLineHint, NamesTheRejectedLineAndWhy) {
    const BigLineCase& c = GetParam();
    std::string hint = big_line_hint(c.input);
    if (c.rejected_line == 0) {
        EXPECT_EQ(hint, "");
    } else {
        EXPECT_EQ(hint, "line " + std::to_string(c.rejected_line) + " of the input: " + c.reason);
        Expected expected = expected_of(Variant::BIG, c.input);
        EXPECT_EQ(expected.status, 100);
        EXPECT_EQ(std::count(expected.out.begin(), expected.out.end(), '\n'),
                  2 * static_cast<long>(c.rejected_line - 1))
            << "the reference answers every line before the rejected one";
    }
}

// Test names may hold only letters, digits and underscores, so "101 digits" becomes "101_digits".
// Names of rows must still differ after this replacement. The cast matters because isalnum is
// undefined for a negative char.
INSTANTIATE_TEST_SUITE_P(Reasons, BigLineHint, testing::ValuesIn(BIG_LINE_CASES),
                         [](const testing::TestParamInfo<BigLineCase>& param) {
                             std::string name;
                             for (const char* c = param.param.name; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(Hint, ChoosesTheLineWhenNothingPlainerIsThere) {
    std::string input = DIGITS_100 + "1\n0\n";
    Expected expected = expected_of(Variant::BIG, input);
    ChildResult result;
    result.end = ChildEnd::EXITED;
    result.exit_status = 0;
    // Marks the input as read to its end, so that the number line itself is what remains to be
    // explained.
    result.stdin_offset = static_cast<long long>(input.size());
    const std::string reason =
        "line 1 of the input: this line has 101 characters; a number has at most 100 digits";
    EXPECT_EQ(hint_line(Verdict::WRONG_OUTPUT, expected, result, input, Variant::BIG), reason);
    EXPECT_EQ(hint_line(Verdict::WRONG_STATUS, expected, result, input, Variant::BIG), reason);
    // Not for the 64-bit variant, a limit, or a pass.
    EXPECT_EQ(hint_line(Verdict::WRONG_OUTPUT, expected, result, input, Variant::INT64), "");
    EXPECT_EQ(hint_line(Verdict::TIME_LIMIT, expected, result, input, Variant::BIG), "");
    EXPECT_EQ(hint_line(Verdict::PASSED, expected, result, input, Variant::BIG), "");
    // A sanitizer's report comes first, quoted as it is (the writers escape it).
    result.err = "==7==ERROR: AddressSanitizer: stack-buffer-overflow \x1b[2J\n";
    EXPECT_EQ(
        hint_line(Verdict::WRONG_OUTPUT, expected, result, input, Variant::BIG),
        "standard error holds a sanitizer's report: ==7==ERROR: AddressSanitizer: stack-buffer-overflow "
        "\x1b[2J");
}

TEST(Verdict, ClassifiesEveryEnding) {
    Expected expected;
    expected.out = "out";
    expected.err = "err";
    expected.status = 100;
    Limits limits;
    limits.memory_bytes = std::size_t{1} << 30;
    // Captures limits by reference, so setting ignore_stderr further down affects later calls. A
    // signal number is filled in only for a child that a signal ended.
    auto run = [&](ChildEnd end, int status, const char* out, const char* err, long rss_kb = 1000) {
        ChildResult result;
        result.end = end;
        result.exit_status = status;
        result.signal_number = end == ChildEnd::SIGNALED ? 11 : 0;
        result.out = out;
        result.err = err;
        result.max_rss_kb = rss_kb;
        return classify_run(expected, result, limits);
    };
    // These rows fix the order of the checks: output first, then status, then error text. A run
    // with all three wrong is reported as wrong output, and one with the right output but a wrong
    // status and error text as wrong status.
    EXPECT_EQ(run(ChildEnd::EXITED, 100, "out", "err"), Verdict::PASSED);
    EXPECT_EQ(run(ChildEnd::EXITED, 100, "ou", "err"), Verdict::WRONG_OUTPUT);
    EXPECT_EQ(run(ChildEnd::EXITED, 0, "ou", ""), Verdict::WRONG_OUTPUT);
    EXPECT_EQ(run(ChildEnd::EXITED, 0, "out", ""), Verdict::WRONG_STATUS);
    EXPECT_EQ(run(ChildEnd::EXITED, 100, "out", ""), Verdict::WRONG_STDERR);
    EXPECT_EQ(run(ChildEnd::SIGNALED, 0, "out", "err"), Verdict::CRASH);
    // Only the runner says that the memory limit was hit: a large peak proves nothing.
    EXPECT_EQ(run(ChildEnd::MEMORY_LIMIT, 0, "", "", 600 * 1024), Verdict::MEMORY_LIMIT);
    EXPECT_EQ(run(ChildEnd::SIGNALED, 0, "", "", 600 * 1024), Verdict::CRASH);
    // The peak of 600 * 1024 KB is 600 MiB, over half of the 1 GiB limit, yet a run that exited is
    // still judged by what it wrote.
    EXPECT_EQ(run(ChildEnd::EXITED, 1, "", "", 600 * 1024), Verdict::WRONG_OUTPUT);
    EXPECT_EQ(run(ChildEnd::EXITED, 100, "out", "err", 600 * 1024), Verdict::PASSED);
    EXPECT_EQ(run(ChildEnd::TIME_LIMIT, 0, "", ""), Verdict::TIME_LIMIT);
    EXPECT_EQ(run(ChildEnd::OUTPUT_LIMIT, 0, "", ""), Verdict::OUTPUT_LIMIT);
    EXPECT_EQ(run(ChildEnd::NOT_STARTED, 0, "", ""), Verdict::NOT_STARTED);
    limits.ignore_stderr = true;
    EXPECT_EQ(run(ChildEnd::EXITED, 100, "out", ""), Verdict::PASSED);
}

// ---------------------------------------------------------------------------
// Whole runs against a fake program: factref's answer with one fault.

// Writes powers with "**": "2**3 x 5".
ChildResult double_star_powers(const ChildInvocation& invocation) {
    Expected expected = expected_of(Variant::INT64, invocation.stdin_bytes);
    ChildResult result;
    result.end = ChildEnd::EXITED;
    result.exit_status = expected.status;
    result.err = expected.err;
    // The caret is escaped because it would otherwise anchor the pattern to the start. Instances
    // without a power come through unchanged and pass.
    result.out = std::regex_replace(expected.out, std::regex("\\^"), "**");
    return result;
}

// Reports a wall time equal to the limit and leaves the CPU time at its default, which the report
// then explains as a program that waited rather than computed.
ChildResult always_too_slow(const ChildInvocation& invocation) {
    ChildResult result;
    result.end = ChildEnd::TIME_LIMIT;
    result.wall_seconds = invocation.time_limit_seconds;
    result.stdin_offset = 0;
    return result;
}

// Runs the judge with its report going to a temporary file and returns that file's text; the error
// stream is discarded. The caller must have set options.run, while the program is overwritten
// here. Both files vanish when they are closed.
std::string judged(JudgeOptions& options, int& status) {
    options.program = {"/bin/sh"};  // found, never started: the fake runs instead
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    status = run_judge(options, out, err);
    std::string text;
    std::rewind(out);
    // The character is kept in an int, so that EOF can be told from a byte of 0xff.
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    std::fclose(err);
    return text;
}

TEST(FakeRun, ShrinksEachFailureToOneNumber) {
    JudgeOptions options;
    options.family_names = {"hard"};
    // Sixteen instances go twice through the eight kinds of "hard", so the kind with high powers
    // comes up at indexes 4 and 12.
    options.count = 16;
    options.jobs = 4;
    options.run = double_star_powers;
    int status = 0;
    std::string out = judged(options, status);
    // The back reference \1 ties the replay command to the seed in the FAIL line. The input must
    // be one number and the closing 0, which are the two tokens left after shrinking.
    EXPECT_EQ(status, JUDGE_FAILED);
    // Both instances of high prime powers fail, and maybe others.
    std::regex report(
        "FAIL hard:([0-9]+): wrong output\n"
        "  instance: [^\n]+\n"
        "  input:    \"[0-9]+\\\\n0\\\\n\"  \\(shrunk from [0-9]+ tokens to 2; --no-shrink shows the whole "
        "instance\\)\n"
        "  replay:   factref-judge --replay=hard:\\1 -- /bin/sh\n"
        "  measured: CPU 0\\.00 s of 2 s, wall 0\\.00 s, peak memory 0 bytes\n"
        "    line 2 of standard output:\n"
        "      expected: [^\n]*\\^[^\n]*\n"
        "      actual:   [^\n]*\\*\\*[^\n]*\n");
    auto found = std::sregex_iterator(out.begin(), out.end(), report);
    long reports = std::distance(found, std::sregex_iterator());
    EXPECT_GE(reports, 2) << out;
    EXPECT_NE(out.find(std::to_string(reports) + " wrong output\nlargest: "), std::string::npos) << out;
    EXPECT_NE(out.find("\n" + std::to_string(reports) + " of 16 instances failed\n"), std::string::npos)
        << out;
    std::regex any_failure("(^|\n)FAIL ");
    // Counts every line that begins with FAIL, whatever follows it. Equality with the number of
    // full matches proves that no failure was reported in another form.
    EXPECT_EQ(
        std::distance(std::sregex_iterator(out.begin(), out.end(), any_failure), std::sregex_iterator()),
        reports);
}

TEST(FakeRun, LimitsAreReportedWithoutShrinking) {
    JudgeOptions options;
    options.family_names = {"examples"};
    // Raises only the wall-clock limit; the CPU limit stays at the 2 s that the report shows.
    options.timeout_seconds = 2.5;
    options.run = always_too_slow;
    int status = 0;
    std::string out = judged(options, status);
    EXPECT_EQ(status, JUDGE_FAILED);
    const std::string waited =
        "time limit (wall-clock backstop 2.5 s; it used 0.00 s of CPU: it waited rather "
        "than computed)\n";
    // The search at position 0 requires the output to begin with this text. As the second failure
    // follows directly, the first report can't hold a note about shrinking or a difference.
    EXPECT_EQ(out.rfind("FAIL examples:0: " + waited +
                            "  instance: 10 and 4: the run of the assignment text\n"
                            "  input:    \"10 4 0\\n\"\n"
                            "  replay:   factref-judge --replay=examples:0 -- /bin/sh\n"
                            "  measured: CPU 0.00 s of 2 s, wall 2.50 s, peak memory 0 bytes\n"
                            "  reached:  no output had come when the limit ended it (output that a program "
                            "holds in its buffer is lost)\n"
                            "FAIL examples:1: " +
                            waited,
                        0),
              0u)
        << out;
    // All sixteen instances measure the same, so the ones named as largest show that a tie goes to
    // the first, examples:0.
    EXPECT_NE(
        out.find("  16 time limit\nlargest: CPU 0.00 s (examples:0), wall 2.50 s (examples:0), peak memory 0 "
                 "bytes (examples:0)\n16 of 16 instances failed\n"),
        std::string::npos)
        << out;
}

}  // namespace
