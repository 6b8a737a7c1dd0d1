// The report writers' text helpers (JSON: nlohmann-json as the writers call
// it), text as a person sees it, and the verdicts' table of names.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "judge/report/escape.hpp"
#include "judge/report/json.hpp"
#include "judge/report/report.hpp"
#include "judge/visible.hpp"

namespace {

struct Escaping {
    const char* name;
    std::string text;
    const char* json;  // nlohmann-json's text: U+FFFD itself, DEL and C1 as they are
    const char* xml;   // an attribute value
    std::string csv;
    const char* tap;
};

// U+FFFD as UTF-8.
#define R "\xef\xbf\xbd"

const Escaping ESCAPINGS[] = {
    {"plain", "wrong output", "\"wrong output\"", "wrong output", "wrong output", "wrong output"},
    {"quotes", "say \"hi\" 'x'", "\"say \\\"hi\\\" 'x'\"", "say &quot;hi&quot; 'x'", "\"say \"\"hi\"\" 'x'\"",
     "say \"hi\" 'x'"},
    {"markup", "a<b>&c ]]>", "\"a<b>&c ]]>\"", "a&lt;b&gt;&amp;c ]]&gt;", "a<b>&c ]]>", "a<b>&c ]]>"},
    {"comma and TAP's marks", "1,2 # \\", "\"1,2 # \\\\\"", "1,2 # \\", "\"1,2 # \\\"", "1,2 \\# \\\\"},
    {"line breaks and tab", "a\nb\r\tc", "\"a\\nb\\r\\tc\"", "a&#10;b&#13;&#9;c", "\"a\nb\r\tc\"",
     "a" R "b" R R "c"},
    {"control characters", std::string("\x00\x01\x1b[m\x7f", 6), "\"\\u0000\\u0001\\u001b[m\x7f\"",
     R R R "[m" R, std::string("\x00\x01\x1b[m\x7f", 6), R R R "[m" R},
    {"valid UTF-8 stays", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
     "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
     "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
    {"lone bytes", "\x80x\xffy\xfe", "\"" R "x" R "y" R "\"", R "x" R "y" R, R "x" R "y" R, R "x" R "y" R},
    {"cut-off sequence is one replacement", "\xe2\x82 \xf0\x9f\x98", "\"" R " " R "\"", R " " R, R " " R,
     R " " R},
    {"overlong slash and a surrogate", "\xc0\xaf\xed\xa0\x80", "\"" R R R R R "\"", R R R R R, R R R R R,
     R R R R R},
    {"C1 control", "\xc2\x85", "\"\xc2\x85\"", "\xc2\x85", "\xc2\x85", R},
    {"blank at the ends", " x ", "\" x \"", " x ", "\" x \"", " x "},
};

#undef R

// GoogleTest calls this to print a parameter, so a failure shows the row's name and not the bytes
// of the struct.
void PrintTo(const Escaping& e, std::ostream* os) { *os << e.name; }

// The parametrised tests run under the suite name Text/Escape, so the plain tests named Escape
// further down do not clash with them.
class Escape : public testing::TestWithParam<Escaping> {};

TEST_P(Escape, EachFormatGetsWhatItTakes) {
    const Escaping& e = GetParam();
    EXPECT_EQ(json_text(Json(e.text)), e.json);
    EXPECT_EQ(xml_attribute(e.text), e.xml);
    EXPECT_EQ(csv_field(e.text), e.csv);
    EXPECT_EQ(tap_description(e.text), e.tap);
    // Whatever came in, what goes out is UTF-8.
    for (const std::string& out : {json_text(Json(e.text)), xml_text(e.text), csv_field(e.text),
                                   tap_description(e.text), tap_yaml_string(e.text)})
        EXPECT_TRUE(is_valid_utf8(out)) << out;
}

INSTANTIATE_TEST_SUITE_P(Text, Escape, testing::ValuesIn(ESCAPINGS),
                         [](const testing::TestParamInfo<Escaping>& param) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so other characters turn into "_": "comma and TAP's marks"
                             // gives comma_and_TAP_s_marks. The names must stay different after
                             // that.
                             std::string name;
                             for (const char* c = param.param.name; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST(Escape, XmlCharacterDataKeepsLineBreaksAndQuotes) {
    // Unlike an attribute value, character data keeps line feeds, tabs and quotes as they are. A
    // carriage return is still written as &#13; because an XML parser would otherwise turn it into
    // a line feed.
    EXPECT_EQ(xml_text("a \"b\"\n\tc\r<"), "a \"b\"\n\tc&#13;&lt;");
}

// The escapes of a TAP diagnostic's strings are the ones TAP::Harness's
// YAMLish reader knows besides YAML: \xHH, never \u for a control character.
TEST(Escape, TapYamlStrings) {
    EXPECT_EQ(tap_yaml_string("a \"b\" \\\n\t\r"), "\"a \\\"b\\\" \\\\\\n\\t\\r\"");
    EXPECT_EQ(tap_yaml_string(std::string("\x00\x01\x1b[m\x7f\xc2\x85\xc2\xa0", 10)),
              "\"\\x00\\x01\\x1b[m\\x7f\\x85\xc2\xa0\"");
    // Valid UTF-8 stays; a byte order mark is escaped; bytes that are not UTF-8 become U+FFFD.
    EXPECT_EQ(tap_yaml_string("\xc3\xa9\xf0\x9f\x98\x80\xef\xbb\xbf\xff\xe2\x82"),
              "\"\xc3\xa9\xf0\x9f\x98\x80\\ufeff\xef\xbf\xbd\xef\xbf\xbd\"");
    EXPECT_EQ(tap_yaml_string(""), "\"\"");
}

TEST(Escape, Utf8Validity) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("\xf4\x8f\xbf\xbf"));   // U+10FFFF
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // beyond it
    EXPECT_FALSE(is_valid_utf8("\xe0\x80\xaf"));      // overlong
    EXPECT_FALSE(is_valid_utf8("a\xc3"));             // cut off at the end
}

// Every verdict has a name and a word of its own, and the word reads back.
TEST(Verdicts, EachHasItsOwnNameAndWord) {
    std::set<std::string> names;
    std::set<std::string> words;
    for (int v = 0; v < VERDICT_COUNT; ++v) {
        Verdict verdict = static_cast<Verdict>(v);
        std::string word = verdict_word(verdict);
        EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << word;
        names.insert(verdict_name(verdict));
        words.insert(word);
        Verdict back = Verdict::PASSED;
        EXPECT_TRUE(verdict_from_word(word, back)) << word;
        EXPECT_EQ(back, verdict) << word;
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(VERDICT_COUNT));
    EXPECT_EQ(words.size(), static_cast<std::size_t>(VERDICT_COUNT));
    EXPECT_STREQ(verdict_word(Verdict::PASSED), "passed");
    EXPECT_STREQ(verdict_word(Verdict::NOT_STARTED), "cannot_start");
    EXPECT_STREQ(verdict_name(Verdict::NOT_STARTED), "could not start");
    EXPECT_STREQ(verdict_word(Verdict::SCRATCH_LIMIT), "scratch_limit");
    EXPECT_STREQ(verdict_name(Verdict::WRONG_STDERR), "wrong standard error");
    Verdict none = Verdict::CRASH;
    EXPECT_FALSE(verdict_from_word("wrong output", none));  // a name is no word
    EXPECT_FALSE(verdict_from_word("", none));
    EXPECT_EQ(none, Verdict::CRASH);
}

// ---------------------------------------------------------------------------
// Text as a person sees it: what a program wrote, shown on a terminal.

struct Seen {
    const char* name;
    std::string text;
    const char* line;   // visible_text as one line
    const char* block;  // visible_text as a block
};

const Seen SEEN[] = {
    {"quotes and backslashes as written", "Exception in thread \"main\" C:\\x\\n",
     "Exception in thread \"main\" C:\\x\\n", "Exception in thread \"main\" C:\\x\\n"},
    {"clearing the screen", "\x1b[2J\x1b[Hall 16 instances passed", "\\x1b[2J\\x1b[Hall 16 instances passed",
     "\\x1b[2J\\x1b[Hall 16 instances passed"},
    {"carriage return over a line", "failed\rok    ", "failed\\rok    ", "failed\\rok    "},
    {"a forged row", "x\nevil  ok  2/2  16/16  41/41  -", "x\\nevil  ok  2/2  16/16  41/41  -",
     "x\nevil  ok  2/2  16/16  41/41  -"},
    {"NUL, bell, backspace, DEL", std::string("a\0b\a\b\x7f", 6), "a\\0b\\x07\\x08\\x7f",
     "a\\0b\\x07\\x08\\x7f"},
    {"tab and the other C escapes", "\t\v\f", "\\t\\v\\f", "\t\\v\\f"},
    {"bytes that are not UTF-8", "\xff\xfe \xe2\x82 \xc0\xaf \xed\xa0\x80",
     "\\xff\\xfe \\xe2\\x82 \\xc0\\xaf \\xed\\xa0\\x80", "\\xff\\xfe \\xe2\\x82 \\xc0\\xaf \\xed\\xa0\\x80"},
    {"a C1 CSI in UTF-8", "\xc2\x9bK", "\\xc2\\x9bK", "\\xc2\\x9bK"},
    {"spaces that look like a blank", "x\xc2\xa0y x\xe2\x80\x83y x\xe3\x80\x80y",
     "x\\xc2\\xa0y x\\xe2\\x80\\x83y x\\xe3\\x80\\x80y", "x\\xc2\\xa0y x\\xe2\\x80\\x83y x\\xe3\\x80\\x80y"},
    {"a direction override and a zero-width space", "ok\xe2\x80\xaeliaf\xe2\x80\x8b",
     "ok\\xe2\\x80\\xaeliaf\\xe2\\x80\\x8b", "ok\\xe2\\x80\\xaeliaf\\xe2\\x80\\x8b"},
    {"letters beyond ASCII stay", "petr-dvo\xc5\x99\xc3\xa1k.c \xe6\xbc\xa2 \xd9\xa3",
     "petr-dvo\xc5\x99\xc3\xa1k.c \xe6\xbc\xa2 \xd9\xa3",
     "petr-dvo\xc5\x99\xc3\xa1k.c \xe6\xbc\xa2 \xd9\xa3"},
    {"blanks stay blanks", "  a  b  ", "  a  b  ", "  a  b  "},
};

void PrintTo(const Seen& s, std::ostream* os) { *os << s.name; }

class Visible : public testing::TestWithParam<Seen> {};

TEST_P(Visible, MarksOnlyWhatCannotBeSeen) {
    const Seen& s = GetParam();
    std::string line = visible_text(s.text);
    EXPECT_EQ(line, s.line);
    EXPECT_EQ(visible_text(s.text, TextShape::BLOCK), s.block);
    // One line holds no control byte at all and is UTF-8; showing it again changes nothing.
    for (char c : line) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << line;
    EXPECT_TRUE(is_valid_utf8(line)) << line;
    EXPECT_EQ(visible_text(line), line);
}

INSTANTIATE_TEST_SUITE_P(Text, Visible, testing::ValuesIn(SEEN),
                         [](const testing::TestParamInfo<Seen>& param) {
                             std::string name;
                             for (const char* c = param.param.name; *c != '\0'; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

#define BLANK "\xe2\x90\xa0"  // U+2420, the mark of a trailing blank

TEST(Visible, TrailingBlanksOfAComparedLineShow) {
    EXPECT_EQ(visible_line("Prvociselny rozklad cisla 10 je: "), "Prvociselny rozklad cisla 10 je:" BLANK);
    EXPECT_EQ(visible_line("2 x 5  "), "2 x 5" BLANK BLANK);
    EXPECT_EQ(visible_line("   "), BLANK BLANK BLANK);
    EXPECT_EQ(visible_line("a b"), "a b");
    EXPECT_EQ(visible_line("x\t"), "x\\t");            // a tab is marked wherever it is
    EXPECT_EQ(visible_line("x \r"), "x \\r");          // the blank is not last: the \r is
    EXPECT_EQ(visible_line("\"q\" "), "\"q\"" BLANK);  // quotes as written
}

TEST(Visible, ColumnsOfACaret) {
    // The caret stands under the character that holds the byte.
    EXPECT_EQ(visible_column("abc", 2), 2u);
    EXPECT_EQ(visible_column("a\tb", 2), 3u);                 // "a\t" is three columns
    EXPECT_EQ(visible_column("\xc4\x8d\xc3\xadsla", 4), 2u);  // two letters of two bytes each
    EXPECT_EQ(visible_column("\xc4\x8dx", 1), 0u);            // inside the first letter
    EXPECT_EQ(visible_column("\xffx", 1), 4u);                // "\xff"
    EXPECT_EQ(visible_column("ab", 5), 2u);                   // past the end: after the line
    EXPECT_EQ(visible_column("a  ", 3), 3u);
}

TEST(Visible, DisplayWidthAndPadding) {
    EXPECT_EQ(display_width("petr-dvo\xc5\x99\xc3\xa1k.c"), 13u);  // composed letters
    EXPECT_EQ(display_width("dvor\xcc\x8cz\xcc\x81k"), 6u);        // decomposed: combining marks
    EXPECT_EQ(display_width("\xe6\xbc\xa2\xe5\xad\x97.c"), 6u);    // two wide characters
    EXPECT_EQ(display_width(BLANK), 1u);
    EXPECT_EQ(pad_right("dvo\xc5\x99\xc3\xa1k", 8), "dvo\xc5\x99\xc3\xa1k  ");
    EXPECT_EQ(pad_left("\xe6\xbc\xa2", 4), "  \xe6\xbc\xa2");
    EXPECT_EQ(pad_left("toolong", 3), "toolong");
}

TEST(Visible, CLiteralBodyReadsBackAsTheBytes) {
    EXPECT_EQ(escape_text("say \"hi\" \\ 1\n0\n"), "say \\\"hi\\\" \\\\ 1\\n0\\n");
    EXPECT_EQ(escape_text(std::string("\x1b\0\xff\xc2\xa0", 5)), "\\x1b\\0\\xff\\xc2\\xa0");
    EXPECT_EQ(escape_text("\xd9\xa3"), "\xd9\xa3");  // an Arabic-Indic digit is a letter one sees
}

#undef BLANK

std::string tap_of(const RunRecord& run) {
    std::FILE* file = std::tmpfile();
    write_tap_report(run, file);
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

InstanceRecord failure(std::uint32_t seed, const std::string& differences) {
    InstanceRecord record;
    record.family = "hard";
    record.seed = seed;
    record.verdict = Verdict::WRONG_OUTPUT;
    record.detail = "wrong output";
    record.replay = "factref-judge --replay=hard:" + std::to_string(seed) + " -- ./a";
    record.differences = differences;
    return record;
}

// The plan counts the test lines of a stopped run; the differences are a
// literal block only where one reads back unchanged (no empty or blank line,
// no tab, one final line feed), else one quoted string; the input is its
// bytes, or where it was saved.
TEST(TapReport, PlanBlocksAndInputs) {
    RunRecord run;
    run.planned = 40;
    run.max_failures = 2;
    run.ending = RunEnding::STOPPED;
    InstanceRecord passed;
    passed.family = "hard";
    run.results.push_back(passed);
    run.results.push_back(failure(1, "    line 1 of standard output:\n      expected: 2\n"));
    run.results.back().input_inline = true;
    run.results.back().input = "2\n\x01\n";
    run.results.back().shown_input = "\"2\\n\\x01\\n\"";
    run.results.back().shrink_note = "  (shrunk from 10 tokens to 2; --no-shrink shows the whole instance)";
    run.results.push_back(failure(2, "    a\n\n    b\tc\n"));
    run.results.back().shown_input = "saved in /tmp/r/hard-2.in (2000000 bytes)";
    EXPECT_EQ(tap_of(run),
              "TAP version 13\n"
              "1..3\n"
              "# stopped after 2 failures (--max-failures=2): 3 of 40 planned instances ran\n"
              "ok 1 - hard:0\n"
              "not ok 2 - hard:1: wrong output\n"
              "  ---\n"
              "  verdict: wrong_output\n"
              "  detail: \"wrong output\"\n"
              "  input: \"2\\n\\x01\\n\"\n"
              "  shrunk: \"(shrunk from 10 tokens to 2; --no-shrink shows the whole instance)\"\n"
              "  replay: \"factref-judge --replay=hard:1 -- ./a\"\n"
              "  differences: |\n"
              "    line 1 of standard output:\n"
              "      expected: 2\n"
              "  ...\n"
              "not ok 3 - hard:2: wrong output\n"
              "  ---\n"
              "  verdict: wrong_output\n"
              "  detail: \"wrong output\"\n"
              "  input_saved: \"saved in /tmp/r/hard-2.in (2000000 bytes)\"\n"
              "  replay: \"factref-judge --replay=hard:2 -- ./a\"\n"
              "  differences: \"    a\\n\\n    b\\tc\\n\"\n"
              "  ...\n");
    for (const char* text : {"    a\n   \n", "a", "a\n\n", "a\r\n", "\x1b[m\n"}) {
        run.results = {failure(3, text)};
        EXPECT_NE(tap_of(run).find("  differences: \""), std::string::npos) << text;
    }
    run.ending = RunEnding::INTERRUPTED;
    run.results.clear();
    EXPECT_EQ(tap_of(run), "TAP version 13\n1..0\nBail out! interrupted\n");
}

TEST(ReportFormats, NamesRoundTrip) {
    for (int f = 0; f < REPORT_FORMAT_COUNT; ++f) {
        ReportFormat format = ReportFormat::TEXT;
        // The format starts as TEXT and is overwritten by the lookup, so name and lookup must
        // agree for every number below the count.
        ASSERT_TRUE(find_report_format(report_format_name(static_cast<ReportFormat>(f)), format));
        EXPECT_EQ(static_cast<int>(format), f);
    }
    ReportFormat format = ReportFormat::TEXT;
    EXPECT_FALSE(find_report_format("xml", format));
    // Pins the order and the separators too: usage messages quote this list word for word.
    EXPECT_EQ(report_format_names(), "text, json, junit, tap, csv, gradescope");
}

}  // namespace
