// Lenient-reader candidates: small programs that answer like factref except
// that their number reader or tokenizer takes more (tests/judge/lenient/).
// The default families of its variant must fail each of them, with a
// failing instance of the kind that the reader takes; a family change that
// loses such instances fails here. A correct reader of the same make passes.
//
// The runs name the families edge and malformed, which hold the lenient
// text, instead of every default family. That is equivalent for the
// verdict: an instance depends only on its family, the base seed, --count
// and its index, never on the other families of the run, so these are the
// very instances of a default run, and a default run fails when they do.
// It leaves out volume (100,000 numbers, minutes for a Python reader) and
// keeps the Java rows to one start of the virtual machine per instance of
// the two families.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "judge/expected.hpp"
#include "judge/families.hpp"
#include "proc/child.hpp"
#include "tests/judge/judge_run.hpp"

namespace {

struct LenientCandidate {
    const char* name;
    const char* leniency;      // what its reader takes beyond factref
    const char* language;      // C, C++, Python, Java, Rust: how it is started
    const char* program;       // a binary, a script or a class
    const char* failing_kind;  // the description of a failing instance matches this; nullptr: it passes
    bool big = false;          // a reader of the large variant, judged with --big
};

const LenientCandidate LENIENT_CANDIDATES[] = {
    {"c_scanf_lld", "none: scanf(\"%lld\") reads as factref does", "C", "scanf_lld", nullptr},
    {"c_scanf_lli", "scanf(\"%lli\"): base prefixes, a leading 0 for octal", "C", "scanf_lli",
     "^(0x1A|0X1A|010) .*a base prefix"},
    {"c_strtoll_base0", "strtoll() with base 0: base prefixes, a leading 0 for octal", "C", "strtoll_base0",
     "^(0x1A|0X1A|010) .*a base prefix"},
    {"c_strtoll_base10", "strtoll() with base 10, its end unchecked: the rest of a token dropped", "C",
     "strtoll_base10", ": a digit separator;"},
    {"cpp_stoll", "std::stoll() without pos: the rest of a token dropped", "C++", "stoll",
     "^(10\\.0|1e3|1E3) .*a decimal point or exponent"},
    {"cpp_iostream", "std::cin >> long double: decimal points and exponents", "C++", "iostream_long_double",
     "^(10\\.0|1e3|1E3) .*a decimal point or exponent"},
    {"cpp_grouping_commas", "grouping commas stripped before reading", "C++", "grouping_commas", "^1,000 "},
    {"python_int_split", "int() on str.split() tokens: 1_000, Unicode digits and spaces", "Python",
     "int_split.py", "^1_000 "},
    {"python_float_int", "float() where int() fails: 10.0, 1e3", "Python", "float_int.py",
     "^(10\\.0|1e3|1E3) .*a decimal point or exponent"},
    {"python_unicode_split", "str.split() at Unicode spaces and \\x1c-\\x1f, strict numbers", "Python",
     "unicode_split.py", ": a separator outside C's white space;"},
    {"java_scanner", "Scanner.nextLong(): grouping commas, Unicode digits and spaces", "Java",
     "ScannerReader", "^1,000 "},
    {"java_parse_long", "BufferedReader, trim(), split(\"\\\\s+\"), Long.parseLong(): Unicode digits", "Java",
     "ParseLongReader", ": Unicode decimal digits;"},
    {"rust_parse_split", "str::parse::<i64>() on split_whitespace(): Unicode spaces", "Rust", "parse_split",
     "^U\\+(0085|00A0|2003|3000) .*a separator outside C's white space"},
    {"python_big_int_line", "--big: int() on each line: 1_000, Unicode digits, spaces stripped", "Python",
     "big_int_line.py", "^1_000 ", true},
};

void PrintTo(const LenientCandidate& c, std::ostream* os) { *os << c.name; }

// The command that runs the candidate; empty when this build cannot run it.
std::vector<std::string> command_of(const LenientCandidate& c) {
    std::string language = c.language;
    if (language == "C" || language == "C++") return {std::string(LENIENT_BIN_DIR) + "/" + c.program};
    if (language == "Python") {
        if (*LENIENT_PYTHON3 == '\0') return {};
        // -B: no bytecode beside the sources; -E -s: no settings from the environment.
        return {LENIENT_PYTHON3, "-B", "-E", "-s", std::string(LENIENT_SOURCE_DIR) + "/" + c.program};
    }
    if (language == "Java") {
        if (*LENIENT_JAVA == '\0') return {};
        // A quick start: the first compiler only, one collector thread, no performance file in /tmp.
        return {LENIENT_JAVA,
                "-XX:TieredStopAtLevel=1",
                "-XX:+UseSerialGC",
                "-XX:-UsePerfData",
                "-cp",
                std::string(LENIENT_BIN_DIR) + "/java",
                c.program};
    }
    if (*LENIENT_RUST == '\0') return {};
    return {LENIENT_RUST};
}

JudgeRun run_judge_on(bool big, const std::vector<std::string>& command) {
    std::vector<std::string> args = {"--families=edge,malformed", "-j", "8"};
    if (big) args.push_back("--big");
    args.push_back("--");
    args.insert(args.end(), command.begin(), command.end());
    return run_judge(args);
}

// The descriptions of the failing instances the report names.
std::vector<std::string> failing_descriptions(Variant variant, const std::string& report) {
    std::vector<std::string> descriptions;
    std::regex fail_line("(^|\n)FAIL ([a-z]+):([0-9]+): ");
    for (std::sregex_iterator it(report.begin(), report.end(), fail_line), end; it != end; ++it) {
        const Family* family = find_family(variant, (*it)[2].str());
        EXPECT_NE(family, nullptr) << (*it)[2].str();
        if (family == nullptr) continue;
        Instance instance;
        std::lock_guard<std::mutex> lock(reference_mutex());
        make_instance(*family, static_cast<std::uint32_t>(std::stoul((*it)[3].str())), instance);
        descriptions.push_back(family->name + std::string(": ") + instance.description);
    }
    return descriptions;
}

class LenientReader : public testing::TestWithParam<LenientCandidate> {};

TEST_P(LenientReader, FailsTheDefaultFamiliesOnItsLeniency) {
    const LenientCandidate& c = GetParam();
    std::vector<std::string> command = command_of(c);
    if (command.empty()) {
        GTEST_SKIP() << "no " << c.language << " on this machine when the build was configured ("
                     << (std::string(c.language) == "Python" ? "python3"
                         : std::string(c.language) == "Java" ? "javac and java"
                                                             : "rustc")
                     << " not found): the row " << c.name << " cannot run";
    }
    JudgeRun run = run_judge_on(c.big, command);
    ASSERT_EQ(run.end, ChildEnd::EXITED) << run.out << run.err;
    // An interpreter names its language and the factor of its CPU limits; nothing else is said.
    EXPECT_TRUE(run.err.empty() ||
                std::regex_match(
                    run.err, std::regex("factref-judge: \\S+ runs language [a-z]+: the CPU limits "
                                        "are [0-9.]+ times the families' \\(--time-factor=[a-z]+:F\\)\n")))
        << c.name << ": " << run.err;
    if (c.failing_kind == nullptr) {
        EXPECT_EQ(run.status, 0) << c.name << " reads like factref and must pass\n" << run.out;
        return;
    }
    EXPECT_EQ(run.status, 1) << c.name << " (" << c.leniency << ") passed the default families\n" << run.out;
    std::vector<std::string> failing = failing_descriptions(c.big ? Variant::BIG : Variant::INT64, run.out);
    std::regex kind(c.failing_kind);
    bool of_its_kind = false;
    for (const std::string& description : failing) {
        std::string text = description.substr(description.find(": ") + 2);
        if (std::regex_search(text, kind)) of_its_kind = true;
    }
    std::string listed;
    for (const std::string& description : failing) listed += "  " + description + "\n";
    EXPECT_TRUE(of_its_kind) << c.name << " (" << c.leniency << ") fails no instance matching '"
                             << c.failing_kind << "'; it fails:\n"
                             << listed;
}

INSTANTIATE_TEST_SUITE_P(Readers, LenientReader, testing::ValuesIn(LENIENT_CANDIDATES),
                         [](const testing::TestParamInfo<LenientCandidate>& param) {
                             return param.param.name;
                         });

}  // namespace
