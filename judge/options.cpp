// The command line of factref-judge, its help text and the family list.
//
// The options are one table: a row names an option, says whether it takes a
// value, whether it changes a verdict (then the replay line repeats it), how
// the value is read and what it must be. Values come as --name=VALUE or
// --name VALUE; -j also as -jN and -j N.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "judge/options.hpp"
#include "judge/units.hpp"
#include "proc/processors.hpp"

namespace {

// The rule text of the --time-factor row ("F from 0.1 to 100") spells these two bounds out as
// literals, so a change here needs the same change there.
constexpr double MIN_TIME_FACTOR = 0.1;
constexpr double MAX_TIME_FACTOR = 100;

// The result holds pointers to the families' own names, not copies. It feeds the suggestions in
// error messages.
std::vector<const char*> family_names_of(Variant variant) {
    std::vector<const char*> names;
    for (const Family& family : all_families())
        if (family.variant == variant) names.push_back(family.name);
    return names;
}

// A whole decimal number from low to high, digits only.
bool parse_whole(const char* text, unsigned long long low, unsigned long long high,
                 unsigned long long& value) {
    // Without this check an empty value would skip the loop and pass as 0 wherever low is 0, as
    // for --seed and --memory.
    if (*text == '\0') return false;
    value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + static_cast<unsigned>(*text - '0');
        // Testing after each digit keeps value at or below high before the next multiplication, so
        // long input cannot wrap around. With high 4294967295, "4294967296" reaches 429496729
        // after nine digits and fails on the tenth.
        if (value > high) return false;
    }
    // The lower bound has to wait for the last digit, since a prefix may be smaller than the
    // whole: with low 1, "05" is accepted as 5 and "0" is refused.
    return value >= low;
}

// Zero is refused because the fields that receive these values use 0 for "not given":
// cpu_limit_named and wall_backstop_for test for a value above 0. The output may be overwritten
// even when the result is false.
bool parse_seconds(const char* text, double& seconds) {
    // strtod would skip a leading blank and accept a sign, so both are turned away before it runs.
    if (*text == '\0' || *text == ' ' || *text == '+' || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    seconds = std::strtod(text, &end);
    // errno catches values out of range such as "1e999", the end test catches trailing text such
    // as "10s", and isfinite catches "inf" and "nan", which strtod reads as numbers.
    return errno == 0 && *end == '\0' && std::isfinite(seconds) && seconds > 0 && seconds <= 86400;
}

// Empty pieces are kept so that callers can refuse them: "a,,b" gives "a", "" and "b", and an
// empty text gives one empty piece rather than an empty list.
std::vector<std::string> split_list(const std::string& text) {
    std::vector<std::string> names;
    std::size_t at = 0;
    for (;;) {
        std::size_t comma = text.find(',', at);
        names.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) return names;
        at = comma + 1;
    }
}

// ---------------------------------------------------------------------------
// How each option's value is read: false for a bad value.

bool set_big(JudgeOptions& o, const char*) { return o.variant = Variant::BIG, true; }
// The comma expression stores the field and then yields true, so a setter of this form cannot
// fail. It ignores the value, which parse_option passes as an empty string for options that take
// none.
bool set_ignore_stderr(JudgeOptions& o, const char*) { return o.ignore_stderr = true, true; }
bool set_no_shrink(JudgeOptions& o, const char*) { return o.shrink = false, true; }
bool set_force(JudgeOptions& o, const char*) { return o.force = true, true; }
bool set_list(JudgeOptions& o, const char*) { return o.list = true, true; }
bool set_help(JudgeOptions& o, const char*) { return o.help = true, true; }
bool set_version(JudgeOptions& o, const char*) { return o.version = true, true; }

// A second --families replaces the first list. Whether the names exist is left to
// plan_chosen_runs, because --big may still follow on the command line and it decides which
// variant the names are looked up in.
bool set_families(JudgeOptions& o, const char* value) {
    o.family_names = split_list(value);
    for (const std::string& name : o.family_names)
        if (name.empty()) return false;
    return true;
}

bool set_count(JudgeOptions& o, const char* value) {
    unsigned long long number = 0;
    if (!parse_whole(value, 1, 1000000, number)) return false;
    o.count = static_cast<int>(number);
    return true;
}

bool set_seed(JudgeOptions& o, const char* value) {
    unsigned long long number = 0;
    // The upper bound is the largest 32-bit value, so the cast below loses nothing.
    if (!parse_whole(value, 0, 4294967295ull, number)) return false;
    o.base_seed = static_cast<std::uint32_t>(number);
    return true;
}

// SECONDS for every family, FAMILY:SECONDS for one; a comma-separated list
// of both. The family names are checked when the run is planned.
bool set_time_limit(JudgeOptions& o, const char* value) {
    // Entries take effect one by one, so those before a bad entry are already stored when false is
    // returned.
    for (const std::string& entry : split_list(value)) {
        std::size_t colon = entry.find(':');
        double seconds = 0;
        if (colon == std::string::npos) {
            if (!parse_seconds(entry.c_str(), seconds)) return false;
            // A bare number overwrites the earlier one. In "5,10" the 10 stays.
            o.time_limit_seconds = seconds;
            continue;
        }
        if (colon == 0 || !parse_seconds(entry.c_str() + colon + 1, seconds)) return false;
        // Repeated families are all kept, and cpu_limit_named searches from the back, so the last
        // one wins: after "5,x:20,x:30" family x gets 30 s and families not named get 5 s.
        o.family_time_limits.push_back({entry.substr(0, colon), seconds});
    }
    return true;
}

bool set_timeout(JudgeOptions& o, const char* value) { return parse_seconds(value, o.timeout_seconds); }

bool set_memory(JudgeOptions& o, const char* value) {
    unsigned long long number = 0;
    if (!parse_whole(value, 0, 1048576, number)) return false;
    o.memory_mib = static_cast<int>(number);
    return true;
}

bool set_jobs(JudgeOptions& o, const char* value) {
    unsigned long long number = 0;
    if (!parse_whole(value, 1, 1024, number)) return false;
    o.jobs = static_cast<int>(number);
    return true;
}

bool set_max_failures(JudgeOptions& o, const char* value) {
    unsigned long long number = 0;
    if (!parse_whole(value, 1, 1000000000, number)) return false;
    o.max_failures = static_cast<int>(number);
    return true;
}

// FAMILY:SEED, or DIR/NAME for a case of a test directory.
bool set_replay(JudgeOptions& o, const char* value) {
    // The last colon is the candidate separator, because a DIR/NAME value may contain colons too.
    const char* colon = std::strrchr(value, ':');
    unsigned long long number = 0;
    // The value is FAMILY:SEED when the part before the colon is not empty and has no slash and
    // the rest is a valid seed. "x:7" is family x with seed 7, "a/b:7" is a case because of its
    // slash, and "x:y" is neither and is refused. The null test must come first, as the later
    // terms use colon.
    bool family_seed = colon != nullptr && colon != value &&
                       parse_whole(colon + 1, 0, 4294967295ull, number) &&
                       std::memchr(value, '/', static_cast<std::size_t>(colon - value)) == nullptr;
    if (!family_seed && std::strchr(value, '/') == nullptr) return false;
    // This is set for both forms; plan_chosen_runs tells them apart by looking at replay_case
    // first.
    o.replay = true;
    if (family_seed) {
        o.replay_family.assign(value, static_cast<std::size_t>(colon - value));
        o.replay_seed = static_cast<std::uint32_t>(number);
    } else {
        o.replay_case = value;
    }
    return true;
}

bool set_tests(JudgeOptions& o, const char* value) {
    if (*value == '\0') return false;
    // Each --tests adds a directory, where options such as --seed replace the earlier value.
    o.test_dirs.push_back(value);
    return true;
}

bool set_report(JudgeOptions& o, const char* value) {
    // The first colon ends the format, so a file name may contain colons itself: "FORMAT:a:b"
    // writes to "a:b".
    const char* colon = std::strchr(value, ':');
    std::string format(value,
                       colon != nullptr ? static_cast<std::size_t>(colon - value) : std::strlen(value));
    ReportRequest request;
    // "FORMAT:" with nothing after the colon is refused here, because an empty file means standard
    // output and would hide the missing name.
    if (!find_report_format(format, request.format) || (colon != nullptr && colon[1] == '\0')) return false;
    if (colon != nullptr) request.file = colon + 1;
    o.reports.push_back(request);
    return true;
}

bool set_write_format(JudgeOptions& o, const char* value) {
    if (std::strcmp(value, "native") == 0) {
        o.write_format = WriteFormat::NATIVE;
    } else if (std::strcmp(value, "contest") == 0) {
        o.write_format = WriteFormat::CONTEST;
    } else {
        return false;
    }
    // The flag records that the option was given at all, so check_report_options can refuse it
    // without --write even when the value equals the default.
    o.write_format_given = true;
    return true;
}

// An empty directory is refused because an empty write_dir stands for "no --write" in the checks
// of parse_judge_options. The assignment sits in a comma expression that yields true.
bool set_write(JudgeOptions& o, const char* value) { return *value != '\0' && (o.write_dir = value, true); }

bool set_sandbox(JudgeOptions& o, const char* value) {
    if (std::strcmp(value, "auto") == 0) {
        o.sandbox = SandboxMode::AUTO;
    } else if (std::strcmp(value, "on") == 0) {
        o.sandbox = SandboxMode::ON;
    } else if (std::strcmp(value, "off") == 0) {
        o.sandbox = SandboxMode::OFF;
    } else {
        return false;
    }
    return true;
}

// The parser writes straight into the field, and its result is passed on as the verdict on the
// value.
bool set_accounting(JudgeOptions& o, const char* value) { return parse_accounting(value, o.accounting); }

// At most the processors of the affinity mask.
bool set_cpus(JudgeOptions& o, const char* value) {
    unsigned long long number = 0;
    if (!parse_whole(value, 1, static_cast<unsigned long long>(affinity_processors_count()), number))
        return false;
    o.cpus = static_cast<int>(number);
    return true;
}

// The rule is built at run time because its upper bound depends on the process. It asks the same
// function as set_cpus, so the message and the check agree.
std::string cpus_rule() {
    return "a whole number from 1 to " + std::to_string(affinity_processors_count()) +
           " (the processors this process may run on)";
}

bool set_visible(JudgeOptions& o, const char* value) {
    return *value != '\0' && (o.visible.push_back(value), true);
}

bool set_save_inputs(JudgeOptions& o, const char* value) {
    return *value != '\0' && (o.save_inputs_dir = value, true);
}

// The options write into the language table, which parse_judge_options reads once all options are
// parsed. language_row adds a row for an extension it does not find, so an unknown EXT is accepted
// rather than reported.
bool set_time_factor(JudgeOptions& o, const char* value) {
    for (const std::string& entry : split_list(value)) {
        std::size_t colon = entry.find(':');
        double factor = 0;
        // parse_seconds is borrowed for its number syntax; its own ceiling of 86400 lies above
        // MAX_TIME_FACTOR, so the two bounds here decide. An entry without a colon or without an
        // extension, such as "2" or ":2", is refused.
        if (colon == std::string::npos || colon == 0 || !parse_seconds(entry.c_str() + colon + 1, factor) ||
            factor < MIN_TIME_FACTOR || factor > MAX_TIME_FACTOR)
            return false;
        language_row(o.languages, entry.substr(0, colon)).time_factor = factor;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The table. A row: the option, its short form, whether it takes a value,
// whether it changes a verdict (the replay line repeats it), how the value
// is read, what it must be, and its line in --help (VALUE_NAME and text;
// numbers in the text come from the constants the code uses).

struct OptionRow {
    // The dashes are part of the name, since find_long compares it with the whole word from the
    // command line.
    const char* name;  // "--count"
    char short_name;   // 'j', or 0
    Takes takes;
    bool changes_verdict;  // the replay line repeats it
    // Returns false for a bad value, and parse_option then prints the rule. The value is an empty
    // string, not null, for options that take nothing.
    bool (*set)(JudgeOptions& options, const char* value);
    const char* rule;                      // what the value must be
    // When set, this wins over rule in both the error messages and --help, so rows that use it
    // leave rule empty.
    std::string (*rule_text)() = nullptr;  // a rule made at run time, in place of rule
    const char* value_name = "VALUE";      // in --help: "--count=N"
    std::string (*help)() = nullptr;       // in --help; null: the rule
};

std::string report_rule() { return "FORMAT[:FILE], FORMAT one of " + report_format_names(); }

// %g drops trailing zeros, so 2.0 prints as "2" and 0.5 as "0.5", where std::to_string would print
// "2.000000".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Parsing, suggestions, the replay line and --help all read this table, and --help prints it in
// this order. The help lambdas are stored as plain function pointers, so they cannot capture
// anything. A new option needs a row here and a setter above.
const OptionRow OPTIONS[] = {
    {"--big", 0, Takes::NOTHING, true, set_big, "", nullptr, "",
     [] { return std::string("the large-number variant, compared with factref -big"); }},
    {"--families", 0, Takes::VALUE, false, set_families, "a comma-separated list of family names", nullptr,
     "LIST",
     [] { return std::string("comma-separated families (default: all but opt-in ones; see --list)"); }},
    {"--count", 0, Takes::VALUE, false, set_count, "a whole number from 1 to 1000000", nullptr, "N",
     [] { return "instances per random family (default " + std::to_string(DEFAULT_COUNT) + ")"; }},
    {"--seed", 0, Takes::VALUE, false, set_seed, "a whole number from 0 to 4294967295", nullptr, "S",
     [] { return "the base seed (default " + std::to_string(DEFAULT_BASE_SEED) + ")"; }},
    {"--time-limit", 0, Takes::VALUE, true, set_time_limit,
     "SECONDS or FAMILY:SECONDS,..., seconds above 0 and at most 86400", nullptr, "SECONDS",
     [] { return std::string("CPU time per instance, or FAMILY:S,... (default: each family's; --list)"); }},
    {"--time-factor", 0, Takes::VALUE, true, set_time_factor, "EXT:F,..., F from 0.1 to 100", nullptr,
     "EXT:F",
     [] {
         // The list comes from the built-in table and not from the parsed options, so --help shows
         // the defaults even beside --time-factor. Rows with factor 1 are left out, which gives
         // "py 5, java 2".
         std::string factors;
         for (const Language& language : builtin_languages()) {
             if (language.time_factor != 1)
                 factors +=
                     (factors.empty() ? "" : ", ") + language.name + " " + number(language.time_factor);
         }
         return "the families' CPU limits times F for language EXT, also for -- python3 FILE and -- java "
                "... "
                "(default 1; " +
                factors + ")";
     }},
    {"--timeout", 0, Takes::VALUE, true, set_timeout, "seconds, above 0 and at most 86400", nullptr,
     "SECONDS",
     [] {
         return "wall-clock backstop (default " + number(WALL_BACKSTOP_FACTOR) + " x the CPU limit + " +
                number(WALL_BACKSTOP_EXTRA_SECONDS) + " s)";
     }},
    {"--memory", 0, Takes::VALUE, true, set_memory, "MiB, a whole number from 0 (no limit) to 1048576",
     nullptr, "MIB",
     [] {
         return "resident memory of the run (default " + std::to_string(DEFAULT_MEMORY_MIB) + "; 0: none)";
     }},
    {"--jobs", 'j', Takes::VALUE, false, set_jobs, "a whole number from 1 to 1024", nullptr, "N",
     [] {
         return "parallel runs (default " + std::to_string(usable_processors()) +
                ": the processors / --cpus)";
     }},
    {"--ignore-stderr", 0, Takes::NOTHING, true, set_ignore_stderr, "", nullptr, "",
     [] { return std::string("do not compare stderr; it never counts as output"); }},
    {"--sandbox", 0, Takes::VALUE, true, set_sandbox, "auto, on or off", nullptr, "MODE",
     [] { return std::string("auto (default), on (a sandbox or exit 2), off"); }},
    {"--visible", 0, Takes::VALUE, true, set_visible, "a path", nullptr, "PATH",
     [] { return std::string("show PATH read-only in the sandbox too (repeatable)"); }},
    {"--accounting", 0, Takes::VALUE, true, set_accounting, "auto, cgroup or sampling", nullptr, "METHOD",
     [] { return std::string("auto (default: a writable cgroup, else sampling), cgroup, sampling"); }},
    {"--cpus", 0, Takes::VALUE, true, set_cpus, "", cpus_rule, "N",
     [] { return std::string("processors of its own for each worker's programs (default 1)"); }},
    {"--no-shrink", 0, Takes::NOTHING, false, set_no_shrink, "", nullptr, "",
     [] { return std::string("report failing instances whole"); }},
    {"--max-failures", 0, Takes::VALUE, false, set_max_failures, "a whole number from 1 to 1000000000",
     nullptr, "N",
     [] {
         return "stop after N failures (the first " + std::to_string(SHOWN_FAILURES) + " are shown in full)";
     }},
    {"--save-inputs", 0, Takes::VALUE, false, set_save_inputs, "a directory", nullptr, "DIR",
     [] {
         return std::string(
             "where long failing inputs are saved (default: a directory of the run in TMPDIR)");
     }},
    {"--replay", 0, Takes::VALUE, false, set_replay, "FAMILY:SEED or DIR/NAME, as a failure report names it",
     nullptr, "FAMILY:SEED",
     [] { return std::string("that instance again, as a report names it (or DIR/NAME)"); }},
    {"--tests", 0, Takes::VALUE, false, set_tests, "a directory of test cases", nullptr, "DIR",
     [] { return std::string("the cases in DIR too (repeatable; alone: no families)"); }},
    {"--report", 0, Takes::VALUE, false, set_report, "", report_rule, "FMT[:FILE]",
     [] { return report_format_names() + " (repeatable)"; }},
    {"--write", 0, Takes::VALUE, false, set_write, "a directory", nullptr, "DIR",
     [] { return std::string("write the instances and expected results to DIR"); }},
    {"--write-format", 0, Takes::VALUE, false, set_write_format, "native or contest", nullptr, "FORMAT",
     [] { return std::string("native (default) or contest: data/secret/NAME.in, NAME.ans"); }},
    {"--force", 0, Takes::NOTHING, false, set_force, "", nullptr, "",
     [] { return std::string("with --write: replace an earlier set in DIR"); }},
    {"--list", 0, Takes::NOTHING, false, set_list, "", nullptr, "",
     [] { return std::string("the families, their instances and CPU limits"); }},
    {"--help", 'h', Takes::NOTHING, false, set_help, "", nullptr, "",
     [] { return std::string("this text"); }},
    {"--version", 0, Takes::NOTHING, false, set_version, "", nullptr, "",
     [] { return std::string("the judge's version"); }},
};

// The match is exact: a shortened name is not accepted, but unknown_option may suggest the full
// one.
const OptionRow* find_long(const std::string& name) {
    for (const OptionRow& row : OPTIONS)
        if (name == row.name) return &row;
    return nullptr;
}

const OptionRow* find_short(char c) {
    for (const OptionRow& row : OPTIONS)
        if (row.short_name != 0 && row.short_name == c) return &row;
    return nullptr;
}

// A contributed row goes before a judge row of the same name (grading's --report).
const ContributedOption* find_contributed(const ContributedOptions& more, const std::string& name) {
    for (const ContributedOption& row : more.rows)
        if (name == row.name) return &row;
    return nullptr;
}

// The number of single-character insertions, deletions and substitutions that turn a into b,
// computed with one row of the usual table. After round i, row[j] is the distance from the first i
// characters of a to the first j of b. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so
// the distance is 1.
std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous round's value one column to the left, which the row itself no longer
        // has once that cell is overwritten.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before the cell is overwritten, because the next column needs it as its
            // diagonal.
            std::size_t above = row[j];
            std::size_t change = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            // The cheapest of dropping a character of a, adding one of b, or pairing the two,
            // which costs nothing when they are equal.
            row[j] = std::min(std::min(row[j] + 1, row[j - 1] + 1), change);
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Returns false in every case so that parse_option can return the call directly.
bool unknown_option(const char* argument, const ContributedOptions& more, std::string& error) {
    std::string name = argument;
    // The value is cut off before the comparison, or its length would count as typing errors:
    // "--cuont=5" is compared as "--cuont", two changes from "--count". The message still shows
    // the whole argument.
    name = name.substr(0, name.find('='));
    // Words of two characters, such as "-x", stay as they are, since they look like short options.
    if (name.size() > 2 && name[1] != '-') name = "-" + name;  // -big for --big
    std::vector<const char*> names;
    for (const OptionRow& row : OPTIONS) names.push_back(row.name);
    for (const ContributedOption& row : more.rows) names.push_back(row.name);
    const char* near = nearest_name(name, names);
    error = std::string("unknown option '") + argument + "' (" +
            (near != nullptr ? std::string("did you mean '") + near + "'? " : "") + "see --help)";
    return false;
}

// One option at argv[i]; advances i past a separate value.
bool parse_option(int argc, const char* const* argv, int& i, JudgeOptions& options,
                  const ContributedOptions& more, std::string& error) {
    // The caller has made sure that the argument starts with a dash, has a second character and is
    // not "--" itself, so argument[1] and argument[2] can be read.
    const char* argument = argv[i];
    const OptionRow* row = nullptr;
    const ContributedOption* added = nullptr;
    const char* value = nullptr;
    std::string name;
    if (argument[1] == '-') {
        const char* equals = std::strchr(argument, '=');
        name.assign(argument,
                    equals != nullptr ? static_cast<std::size_t>(equals - argument) : std::strlen(argument));
        // The contributed rows are searched first, and the judge's table only when they have no
        // match. Past the unknown-option checks exactly one of row and added is set, which the
        // later choices between the two rely on.
        added = find_contributed(more, name);
        if (added == nullptr) row = find_long(name);
        if (row == nullptr && added == nullptr) return unknown_option(argument, more, error);
        if (equals != nullptr) {
            if ((row != nullptr ? row->takes : added->takes) == Takes::NOTHING) {
                error = "option '" + name + "' takes no value";
                return false;
            }
            // "--name=" leaves an empty string here, not null, so it counts as a given value and
            // goes to the setter instead of taking the next word.
            value = equals + 1;
        }
    } else {
        // Short forms come from the judge's table alone. The rest of the word is the value, so
        // "-j4" gives "4"; flags cannot be joined, and "-hx" is an unknown option.
        row = find_short(argument[1]);
        name = std::string("-") + argument[1];
        if (row == nullptr || (row->takes == Takes::NOTHING && argument[2] != '\0'))
            return unknown_option(argument, more, error);
        if (argument[2] != '\0') value = argument + 2;
    }
    const Takes takes = row != nullptr ? row->takes : added->takes;
    // What the user typed, for the error message; a value given as a separate word is added below.
    std::string shown = argument;
    std::string rule = row == nullptr              ? added->rule
                       : row->rule_text != nullptr ? row->rule_text()
                                                   : row->rule;
    if (takes == Takes::VALUE && value == nullptr) {
        if (i + 1 >= argc) {
            error = "option '" + name + "' needs a value: " + rule;
            return false;
        }
        // The next word is taken as it stands, even when it begins with a dash. Moving i here
        // makes the caller's loop step over it.
        value = argv[++i];
        shown += std::string(" ") + value;
    }
    // Setters get an empty string in place of null, so they may read the first character without a
    // test.
    const char* given = value != nullptr ? value : "";
    if (!(row != nullptr ? row->set(options, given) : added->set(more.context, given))) {
        error = "invalid value in '" + shown + "': " + rule;
        return false;
    }
    if (row != nullptr && row->changes_verdict) {
        // Recorded after the setter has accepted the value, and in one form: "--memory 512" and
        // "--memory=512" both become "--memory=512". Options that do not change a verdict and
        // contributed options are not recorded.
        options.verdict_options.push_back(row->takes == Takes::VALUE ? std::string(row->name) + "=" + value
                                                                     : std::string(row->name));
    }
    return true;
}

// A word after PROGRAM that is one of the judge's own options went to the
// program: most likely it was meant for the judge.
void warn_about_late_options(JudgeOptions& options) {
    // Starts at 1 because word 0 is the program itself.
    for (std::size_t k = 1; k < options.program.size(); ++k) {
        const std::string& word = options.program[k];
        // A bare "--" is skipped, as programs use it as a separator of their own.
        if (word.rfind("--", 0) != 0 || word.size() == 2) continue;
        // This is a warning and not an error, since the program may have an option of the same
        // name. Short forms and contributed options are not looked for.
        if (find_long(word.substr(0, word.find('='))) == nullptr) continue;
        options.warnings.push_back("warning: '" + word + "' comes after PROGRAM, so it goes to " +
                                   options.program[0] + ", not to factref-judge");
    }
}

// --report and --write-format: where they belong; one report at most on
// standard output, and no file twice.
bool check_report_options(const JudgeOptions& options, std::string& error) {
    if (options.write_format_given && options.write_dir.empty()) {
        error = "--write-format belongs with --write=DIR";
        return false;
    }
    if (!options.reports.empty() && !options.write_dir.empty()) {
        error = "--report belongs with a run of a program, not with --write";
        return false;
    }
    std::size_t on_stdout = 0;
    for (std::size_t i = 0; i < options.reports.size(); ++i) {
        const std::string& file = options.reports[i].file;
        // Adds 1 for each report without a file, that is, one that goes to standard output.
        on_stdout += file.empty();
        // Comparing with the earlier reports alone looks at each pair once. Reports without a file
        // are left out here because on_stdout counts them.
        for (std::size_t j = 0; j < i && !file.empty(); ++j) {
            if (options.reports[j].file == file) {
                error = "two reports into one file '" + file + "'";
                return false;
            }
        }
    }
    if (on_stdout > 1) {
        error = "only one --report goes to standard output (give the others a FILE: --report=FORMAT:FILE)";
        return false;
    }
    return true;
}

}  // namespace

bool parse_judge_options(int argc, const char* const* argv, JudgeOptions& options, std::string& error) {
    return parse_judge_options(argc, argv, options, error, ContributedOptions{});
}

bool parse_judge_options(int argc, const char* const* argv, JudgeOptions& options, std::string& error,
                         const ContributedOptions& more) {
    // Without a usable argv[0] the name already in the options stays.
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') options.judge_name = argv[0];
    int i = 1;
    for (; i < argc; ++i) {
        const char* argument = argv[i];
        // The separator itself is dropped; every word after it belongs to the program, dashes or
        // not.
        if (std::strcmp(argument, "--") == 0) {
            ++i;
            break;
        }
        // Options end at the first word without a dash, and a lone "-" counts as such a word.
        if (argument[0] != '-' || argument[1] == '\0') break;  // the program starts here
        if (!parse_option(argc, argv, i, options, more, error)) return false;
    }
    for (; i < argc; ++i) options.program.push_back(argv[i]);
    warn_about_late_options(options);
    // This has to wait until all options are read, since --time-factor may change the table row
    // that is looked up here. A factor of 0 means none has been chosen yet; a program that matches
    // no language gets 1. With factor 5, a family limit of 2 s becomes 10 s.
    if (options.time_factor == 0 && !options.program.empty()) {
        const Language* language = interpreter_language(options.languages, options.program[0]);
        options.time_factor = language != nullptr ? language->time_factor : 1;
        // A factor other than 1 can only come from a row found above or from the caller, and a
        // --time-limit for all families replaces the factor, so the warning would be wrong beside
        // it.
        if (options.time_factor != 1 && options.time_limit_seconds == 0) {
            options.warnings.push_back(options.program[0] + " runs language " + language->name +
                                       ": the CPU limits are " + number(options.time_factor) +
                                       " times the families' (--time-factor=" + language->name + ":F)");
        }
    }
    // These three need no program, so the checks on what is to be run are skipped.
    if (options.help || options.list || options.version) return true;
    // Here the programs do not come from this command line, so a missing one is no error and only
    // the report rules are checked.
    if (more.programs_from_caller) return check_report_options(options, error);
    if (!options.write_dir.empty() && !options.program.empty()) {
        error = "--write runs nothing: give no program";
        return false;
    }
    if (options.write_dir.empty() && options.program.empty()) {
        error = "no program to check (factref-judge [options] -- PROGRAM [ARG...]; see --help)";
        return false;
    }
    if (options.force && options.write_dir.empty()) {
        error = "--force belongs with --write=DIR";
        return false;
    }
    return check_report_options(options, error);
}

namespace {

// The order of precedence is the last limit given for this name, then the limit given for all,
// then the family's own limit times the factor. Limits from the command line are taken as they
// are: with factor 5 and "--time-limit=10", a family of 2 s gets 10 s, not 50.
double cpu_limit_named(const JudgeOptions& options, const std::string& name, double own_limit) {
    for (auto at = options.family_time_limits.rbegin(); at != options.family_time_limits.rend(); ++at)
        if (at->family == name) return at->seconds;
    if (options.time_limit_seconds > 0) return options.time_limit_seconds;
    // The factor is still 0 when no program was given, as with --list or --write, and the family's
    // own limit then stands unscaled.
    return options.time_factor > 0 ? own_limit * options.time_factor : own_limit;
}

}  // namespace

double cpu_limit_for(const JudgeOptions& options, const Family& family) {
    return cpu_limit_named(options, family.name, family.cpu_limit_seconds);
}

double cpu_limit_for(const JudgeOptions& options, const PlannedRun& planned) {
    if (planned.family != nullptr) return cpu_limit_for(options, *planned.family);
    // A case from a test directory has no Family, so its limit is looked up under its planned name
    // and starts from the constant for test cases. The language's factor applies to it as well.
    return cpu_limit_named(options, planned_family_name(planned), CPU_LIMIT_TEST_CASE);
}

double wall_backstop_for(const JudgeOptions& options, double cpu_limit) {
    if (options.timeout_seconds > 0) return options.timeout_seconds;
    // The backstop is derived from the final CPU limit, so a raised limit or a language factor
    // lengthens it too.
    return WALL_BACKSTOP_FACTOR * cpu_limit + WALL_BACKSTOP_EXTRA_SECONDS;
}

namespace {

// Every family that --time-limit names is one of the variant, or a test directory of the run.
bool check_time_limits(const JudgeOptions& options, const std::vector<PlannedRun>& plan, std::string& error) {
    const char* variant_name = options.variant == Variant::BIG ? "large-number (--big)" : "64-bit";
    for (const FamilyTimeLimit& limit : options.family_time_limits) {
        // A family of the variant is accepted even when this run does not include it.
        bool known = find_family(options.variant, limit.family) != nullptr;
        for (const PlannedRun& planned : plan) known = known || planned_family_name(planned) == limit.family;
        if (!known) {
            std::vector<const char*> names = family_names_of(options.variant);
            for (const PlannedRun& planned : plan)
                if (planned.test_dir != nullptr) names.push_back(planned.test_dir->name.c_str());
            error = "--time-limit names no family '" + limit.family + "' of the " + variant_name +
                    " variant" + did_you_mean(limit.family, names) + " (see --list)";
            return false;
        }
    }
    return true;
}

bool plan_chosen_runs(const JudgeOptions& options, std::vector<PlannedRun>& plan, std::string& error);

}  // namespace

bool plan_runs(const JudgeOptions& options, std::vector<PlannedRun>& plan, std::string& error) {
    // The plan has to come first, because --time-limit may name a test directory, and those are
    // known only from the planned runs. The && keeps the first error message.
    return plan_chosen_runs(options, plan, error) && check_time_limits(options, plan, error);
}

namespace {

bool plan_chosen_runs(const JudgeOptions& options, std::vector<PlannedRun>& plan, std::string& error) {
    const char* variant_name = options.variant == Variant::BIG ? "large-number (--big)" : "64-bit";
    // A replayed case or instance is the whole plan: --families, --tests and --count are not
    // consulted on these paths.
    if (!options.replay_case.empty()) return plan_replayed_case(options, plan, error);
    if (options.replay) {
        const Family* family = find_family(options.variant, options.replay_family);
        if (family == nullptr) {
            error = "no family '" + options.replay_family + "' in the " + variant_name + " variant" +
                    did_you_mean(options.replay_family, family_names_of(options.variant)) + " (see --list)";
            return false;
        }
        if (!seed_is_valid(*family, options.replay_seed)) {
            error = "family '" + options.replay_family + "' has no instance " +
                    std::to_string(options.replay_seed) + ": its instances are 0 to " +
                    std::to_string(family->catalogue_size - 1);
            return false;
        }
        plan.push_back(PlannedRun{family, options.replay_seed, nullptr, 0});
        return true;
    }
    std::vector<const Family*> chosen;
    // The default set applies when neither families nor test directories are named, so --tests
    // alone runs no family. Opt-in families are left out here and come in when --families names
    // them.
    if (options.family_names.empty() && options.test_dirs.empty()) {
        for (const Family& family : all_families()) {
            if (family.variant == options.variant && !family.opt_in) chosen.push_back(&family);
        }
    }
    for (const std::string& name : options.family_names) {
        const Family* family = find_family(options.variant, name);
        if (family == nullptr) {
            error = "no family '" + name + "' in the " + variant_name + " variant" +
                    did_you_mean(name, family_names_of(options.variant)) + " (see --list)";
            return false;
        }
        // Repeats are found by comparing pointers, and the first position is kept: "a,b,a" plans a
        // and then b.
        bool repeated = false;
        for (const Family* earlier : chosen) repeated = repeated || earlier == family;
        if (!repeated) chosen.push_back(family);
    }
    // Runs are planned family by family in the chosen order, with the cases of the test
    // directories after them. The entries point at the families and do not copy them.
    for (const Family* family : chosen) {
        int count = family_instance_count(*family, options.count);
        for (int i = 0; i < count; ++i)
            plan.push_back(PlannedRun{family, instance_seed(*family, options.base_seed, i), nullptr, 0});
    }
    return plan_test_dirs(options, plan, error);
}

}  // namespace

namespace {

constexpr std::size_t HELP_COLUMN = 24;  // where an option's text starts

// A line may fill this width exactly. A single word too long for it is not broken.
constexpr std::size_t HELP_WIDTH = 80;

// "  --count=N            text", its further lines indented to the column
// and wrapped at blanks to the width.
void write_option_line(std::FILE* out, const std::string& shown, const std::string& text) {
    std::string line = "  " + shown;
    // Up to 22 characters leave at least two blanks before the text: "  --count=N" has 11 and is
    // padded with 13. A longer form, such as the 23 characters of "  --write-format=FORMAT", gets
    // a line of its own.
    if (line.size() + 1 < HELP_COLUMN) {
        line += std::string(HELP_COLUMN - line.size(), ' ');
    } else {
        std::fprintf(out, "%s\n", line.c_str());
        line = std::string(HELP_COLUMN, ' ');
    }
    // A line no longer than this has no text yet, so its first word is added without a blank and
    // without wrapping.
    std::size_t first = line.size();  // where the text of this line starts
    std::string word;
    auto put_word = [&] {
        // Several blanks in a row produce empty words, which are dropped.
        if (word.empty()) return;
        if (line.size() > first && line.size() + 1 + word.size() > HELP_WIDTH) {
            std::fprintf(out, "%s\n", line.c_str());
            // A wrapped line is indented two columns further than the text column, which sets it
            // apart from a line begun by a newline in the text.
            line = std::string(HELP_COLUMN + 2, ' ');
            first = line.size();
        }
        line += (line.size() > first ? " " : "") + word;
        word.clear();
    };
    // The added newline flushes the last word and prints the last line, so no extra step is needed
    // after the loop.
    for (char c : text + "\n") {
        if (c == ' ') {
            put_word();
        } else if (c == '\n') {
            put_word();
            std::fprintf(out, "%s\n", line.c_str());
            line = std::string(HELP_COLUMN, ' ');
            first = line.size();
        } else {
            word += c;
        }
    }
}

// Gives "-j N, --jobs=N" for an option with a value, "-h, --help" for one without, and the long
// form alone when there is no short one.
std::string shown_option(const char* name, char short_name, Takes takes, const char* value_name) {
    std::string shown = takes == Takes::VALUE ? std::string(name) + "=" + value_name : std::string(name);
    if (short_name == 0) return shown;
    std::string short_form = std::string("-") + short_name;
    return (takes == Takes::VALUE ? short_form + " " + value_name : short_form) + ", " + shown;
}

}  // namespace

void write_judge_help(std::FILE* out) { write_judge_help(out, ContributedOptions{}); }

void write_judge_help(std::FILE* out, const ContributedOptions& more) {
    std::fprintf(out,
                 "Usage: factref-judge [options] -- PROGRAM [ARG...]   check PROGRAM\n"
                 "       factref-judge --write=DIR [options]   write instances, expected results\n"
                 "%s"
                 "       factref-judge --list | --help | --version\n"
                 "Compares stdout, status and stderr with factref (-big). Every option that takes\n"
                 "a value takes it as --opt=VALUE and as --opt VALUE.\n",
                 more.usage.c_str());
    for (const OptionRow& row : OPTIONS) {
        // The help text wins, then the rule made at run time, then the fixed rule, so a row needs
        // at least one of them filled in.
        std::string text = row.help != nullptr        ? row.help()
                           : row.rule_text != nullptr ? row.rule_text()
                                                      : row.rule;
        write_option_line(out, shown_option(row.name, row.short_name, row.takes, row.value_name), text);
    }
    if (!more.rows.empty()) std::fputs(more.heading.c_str(), out);
    for (const ContributedOption& row : more.rows)
        write_option_line(out, shown_option(row.name, 0, row.takes, row.value_name),
                          row.help != nullptr ? row.help() : row.rule);
    std::fputs(more.footer.c_str(), out);
    // The strings behind the c_str() calls are temporaries that live until fprintf returns, so
    // they must stay inside this call.
    std::fprintf(out,
                 "Sandbox: system dirs, PROGRAM, --visible=PATH; no network; %d tasks and --cpus=N\n"
                 "processors (1) each; measured by %s (--accounting=auto|cgroup|sampling).\n"
                 "Output over %zu times the expected (at least %s) is an output limit. Exit 0\n"
                 "passed, 1 failed, 2 bad usage, no start or stdout failed; a signal: dies by it.\n",
                 DEFAULT_PROCESS_LIMIT, sandbox_measurement().c_str(), OUTPUT_LIMIT_FACTOR,
                 bytes_text(OUTPUT_LIMIT_FLOOR).c_str());
}

const char* nearest_name(const std::string& name, const std::vector<const char*>& candidates) {
    const char* best = nullptr;
    // The comparison below is strict, so a candidate counts when it is at most two changes away.
    // On a tie the earlier candidate stays.
    std::size_t best_distance = 3;
    for (const char* candidate : candidates) {
        std::size_t distance = edit_distance(name, candidate);
        if (distance < best_distance) {
            best_distance = distance;
            best = candidate;
        }
    }
    if (best != nullptr) return best;
    // The longest shared beginning, of three letters at least past "--", and one candidate only.
    std::size_t skip = name.rfind("--", 0) == 0 ? 2 : 0;
    // The strict comparison below makes this a minimum of three shared letters after the dashes.
    // "--fam" shares five characters with "--families" against a start of four and is matched,
    // although five letters are missing.
    std::size_t best_shared = skip + 2;
    bool unique = false;
    for (const char* candidate : candidates) {
        std::size_t shared = 0;
        // Both ends are tested because either name may be the shorter one.
        while (shared < name.size() && candidate[shared] != '\0' && candidate[shared] == name[shared])
            ++shared;
        if (shared > best_shared) {
            best_shared = shared;
            best = candidate;
            unique = true;
        } else if (shared == best_shared && best != nullptr) {
            unique = false;
        }
    }
    return unique ? best : nullptr;
}

// The text brings its own leading blank and is empty when nothing is near, so callers can append
// it without a test.
std::string did_you_mean(const std::string& name, const std::vector<const char*>& candidates) {
    const char* near = nearest_name(name, candidates);
    return near != nullptr ? std::string(" (did you mean '") + near + "'?)" : "";
}

void write_judge_version(std::FILE* out) { std::fputs("factref-judge " FACTREF_JUDGE_VERSION "\n", out); }

void write_family_list(const JudgeOptions& options, std::FILE* out) {
    std::fprintf(out, "%-8s %-10s %9s %9s  %s\n", "variant", "family", "instances", "CPU limit", "what");
    // Both variants are listed whether or not --big is given. Counts and limits go through the
    // same functions as a real run, so --count, --time-limit and a language's factor show up in
    // the list.
    for (const Family& family : all_families()) {
        int count = family_instance_count(family, options.count);
        char limit[32];
        // Number and unit are joined first so that "%9s" can align them to the right as one
        // column.
        std::snprintf(limit, sizeof limit, "%g s", cpu_limit_for(options, family));
        std::fprintf(out, "%-8s %-10s %9d %9s  %s%s\n", family.variant == Variant::BIG ? "--big" : "64-bit",
                     family.name, count, limit, family.opt_in ? "opt-in: " : "", family.summary);
    }
}
