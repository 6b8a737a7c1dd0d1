// The command line of factref-judge, its help text and the family list.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "judge/judge.hpp"

namespace {

// A whole decimal number from low to high, digits only.
bool parse_whole(const char* text, unsigned long long low, unsigned long long high,
                 unsigned long long& value) {
    // An empty text needs its own test: the loop would not run, value would stay 0, and with low =
    // 0 the return below would accept it.
    if (*text == '\0') return false;
    value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        // The range test after each digit also prevents wraparound: value is at most high before
        // the multiplication, and the largest high passed in this file, 4294967295, times ten fits
        // easily in 64 bits. With high = 1024, "1025" reaches 102, then 1025, and is refused.
        // Leading zeros pass, so "007" is 7. After a refusal value holds a partial number, so
        // callers use it only on true.
        value = value * 10 + static_cast<unsigned>(*text - '0');
        if (value > high) return false;
    }
    return value >= low;
}

// Reads a decimal number of seconds above 0 and at most 86400 (one day). Fractions and exponents
// pass, so "0.5" and "1e3" are good. seconds is written even when the answer is false.
bool parse_seconds(const char* text, double& seconds) {
    // strtod would skip a leading space and accept a sign, so these are refused before it sees
    // them.
    if (*text == '\0' || *text == ' ' || *text == '+' || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    seconds = std::strtod(text, &end);
    // Each test catches another case: errno a number out of double's range, *end trailing
    // characters as in "5s" (or no number at all, where end stays at the start), and isfinite the
    // words "inf" and "nan", which strtod accepts.
    return errno == 0 && *end == '\0' && std::isfinite(seconds) && seconds > 0 && seconds <= 86400;
}

// Splits at every comma and keeps empty pieces, so the caller can refuse them: "a,,b" gives "a",
// "" and "b", and an empty text gives one empty name rather than an empty list.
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

// The value after "--name=" when argument starts with it.
const char* value_of(const char* argument, const char* name) {
    std::size_t length = std::strlen(name);
    // The '=' must follow the name directly, so "--write" does not match "--write-format=native"
    // and the order of the branches in parse_option does not matter for names that share a
    // beginning. The result points into argument and may be an empty string.
    if (std::strncmp(argument, name, length) != 0 || argument[length] != '=') return nullptr;
    return argument + length + 1;
}

// Returns false in every case, so that a parser can set the message and fail in one return
// statement. rule completes the sentence: "invalid value in '--count=0': a whole number from 1 to
// 1000000".
bool bad_value(std::string& error, const char* argument, const char* rule) {
    error = std::string("invalid value in '") + argument + "': " + rule;
    return false;
}

// One option; next is the following argument, for "-j N". Sets used_next.
bool parse_option(const char* argument, const char* next, bool& used_next, JudgeOptions& options,
                  std::string& error) {
    unsigned long long number = 0;
    const char* value = nullptr;
    if (std::strcmp(argument, "--big") == 0) {
        options.variant = Variant::BIG;
    } else if (std::strcmp(argument, "--ignore-stderr") == 0) {
        options.ignore_stderr = true;
    } else if (std::strcmp(argument, "--force") == 0) {
        options.force = true;
    } else if (std::strcmp(argument, "--list") == 0) {
        options.list = true;
    } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
        options.help = true;
    } else if ((value = value_of(argument, "--families")) != nullptr) {
        // A second --families replaces the first list, as with the other single-valued options;
        // only --tests and --report add up.
        options.family_names = split_list(value);
        for (const std::string& name : options.family_names) {
            if (name.empty()) return bad_value(error, argument, "a comma-separated list of family names");
        }
    } else if ((value = value_of(argument, "--count")) != nullptr) {
        if (!parse_whole(value, 1, 1000000, number)) {
            return bad_value(error, argument, "a whole number from 1 to 1000000");
        }
        // The upper bound given to parse_whole keeps this cast, and the similar ones below, within
        // the target type.
        options.count = static_cast<int>(number);
    } else if ((value = value_of(argument, "--seed")) != nullptr) {
        if (!parse_whole(value, 0, 4294967295ull, number)) {
            return bad_value(error, argument, "a whole number from 0 to 4294967295");
        }
        options.base_seed = static_cast<std::uint32_t>(number);
    } else if ((value = value_of(argument, "--timeout")) != nullptr) {
        if (!parse_seconds(value, options.timeout_seconds)) {
            return bad_value(error, argument, "seconds, above 0 and at most 86400");
        }
    } else if ((value = value_of(argument, "--memory")) != nullptr) {
        if (!parse_whole(value, 0, 1048576, number)) {
            return bad_value(error, argument, "MiB, a whole number from 0 (no limit) to 1048576");
        }
        options.memory_mib = static_cast<int>(number);
    } else if ((value = value_of(argument, "--sandbox")) != nullptr) {
        if (std::strcmp(value, "auto") == 0)
            options.sandbox = SandboxMode::AUTO;
        else if (std::strcmp(value, "on") == 0)
            options.sandbox = SandboxMode::ON;
        else if (std::strcmp(value, "off") == 0)
            options.sandbox = SandboxMode::OFF;
        else
            return bad_value(error, argument, "auto, on or off");
    } else if ((value = value_of(argument, "--replay")) != nullptr) {
        // The last colon separates the seed. A handle is FAMILY:SEED only if the name is not
        // empty, the rest is a valid seed and no slash precedes the colon. "x:7" is seed 7 of
        // family x, while "dir/x:7" is a case whose name contains a colon.
        const char* colon = std::strrchr(value, ':');
        bool family_seed = colon != nullptr && colon != value &&
                           parse_whole(colon + 1, 0, 4294967295ull, number) &&
                           std::memchr(value, '/', static_cast<std::size_t>(colon - value)) == nullptr;
        // What is not a family handle must at least contain a slash to be DIR/NAME. Whether the
        // family or the case exists is found out later, when the runs are planned.
        if (!family_seed && std::strchr(value, '/') == nullptr) {
            return bad_value(error, argument, "FAMILY:SEED or DIR/NAME, as a failure report names it");
        }
        options.replay = true;
        if (family_seed) {
            options.replay_family.assign(value, static_cast<std::size_t>(colon - value));
            options.replay_seed = static_cast<std::uint32_t>(number);
        } else {
            options.replay_case = value;
        }
    } else if ((value = value_of(argument, "--tests")) != nullptr) {
        if (*value == '\0') return bad_value(error, argument, "a directory of test cases");
        options.test_dirs.push_back(value);
    } else if ((value = value_of(argument, "--report")) != nullptr) {
        // The first colon ends the format, so a file name may contain colons: "json:a:b" writes
        // json to "a:b".
        const char* colon = std::strchr(value, ':');
        std::string format(value,
                           colon != nullptr ? static_cast<std::size_t>(colon - value) : std::strlen(value));
        ReportRequest request;
        // "json:" is refused because an empty request.file stands for standard output, and the two
        // could not be told apart afterwards.
        if (!find_report_format(format, request.format) || (colon != nullptr && colon[1] == '\0')) {
            return bad_value(error, argument,
                             ("FORMAT[:FILE], FORMAT one of " + report_format_names()).c_str());
        }
        if (colon != nullptr) request.file = colon + 1;
        options.reports.push_back(request);
    } else if ((value = value_of(argument, "--write-format")) != nullptr) {
        if (std::strcmp(value, "native") == 0) {
            options.write_format = WriteFormat::NATIVE;
        } else if (std::strcmp(value, "contest") == 0) {
            options.write_format = WriteFormat::CONTEST;
        } else {
            return bad_value(error, argument, "native or contest");
        }
        options.write_format_given = true;
    } else if ((value = value_of(argument, "--write")) != nullptr) {
        if (*value == '\0') return bad_value(error, argument, "a directory");
        options.write_dir = value;
    } else if (std::strncmp(argument, "-j", 2) == 0) {
        // Both "-j4" and "-j 4" arrive here. Any other argument that begins with -j does too, and
        // fails as a bad number: "-jx" reports the value 'x'.
        const char* jobs = argument + 2;
        if (*jobs == '\0') {
            if (next == nullptr) {
                error = "option '-j' needs a number of parallel runs";
                return false;
            }
            jobs = next;
            // Tells parse_judge_options to step over the number, which it would otherwise take for
            // the start of the program.
            used_next = true;
        }
        if (!parse_whole(jobs, 1, 1024, number)) {
            error = std::string("invalid value '") + jobs + "' of -j: a whole number from 1 to 1024";
            return false;
        }
        options.jobs = static_cast<int>(number);
    } else {
        error = std::string("unknown option '") + argument + "' (see --help)";
        return false;
    }
    return true;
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
        // Adds 1 for a report without a file. Those are counted rather than compared, so the inner
        // loop runs only for named files and checks each against the earlier ones.
        on_stdout += file.empty();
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

// Options end at "--" or at the first argument that is not an option; everything after belongs to
// the program, even if it looks like an option. From "-j 4 ./prog --big" the program is "./prog
// --big" and the variant stays 64-bit. The vectors in options are appended to, so pass a fresh
// JudgeOptions.
bool parse_judge_options(int argc, const char* const* argv, JudgeOptions& options, std::string& error) {
    int i = 1;
    for (; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--") == 0) {
            ++i;
            break;
        }
        // A lone "-" and an empty argument count as the program, not as options.
        if (argument[0] != '-' || argument[1] == '\0') break;  // the program starts here
        bool used_next = false;
        if (!parse_option(argument, i + 1 < argc ? argv[i + 1] : nullptr, used_next, options, error))
            return false;
        if (used_next) ++i;
    }
    for (; i < argc; ++i) options.program.push_back(argv[i]);
    // --help and --list need no program, so they skip the checks of what belongs together. A bad
    // option on the same command line has already failed above.
    if (options.help || options.list) return true;
    // After this test and the next, exactly one of write_dir and program is set: a command line
    // either writes a set or runs a program.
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

// Appends to plan without clearing it. When it returns false, plan may already hold the families'
// runs, because the test directories are read last.
bool plan_runs(const JudgeOptions& options, std::vector<PlannedRun>& plan, std::string& error) {
    const char* variant_name = options.variant == Variant::BIG ? "large-number (--big)" : "64-bit";
    // This must come before the test of options.replay, which is also set for DIR/NAME: there
    // replay_family is empty and the lookup would fail.
    if (!options.replay_case.empty()) return plan_replayed_case(options, plan, error);
    if (options.replay) {
        const Family* family = find_family(options.variant, options.replay_family);
        if (family == nullptr) {
            error =
                "no family '" + options.replay_family + "' in the " + variant_name + " variant (see --list)";
            return false;
        }
        if (!seed_is_valid(*family, options.replay_seed)) {
            // The range in the message comes from catalogue_size, so it is meaningful only while
            // catalogue families alone refuse a seed; a random family has 0 there.
            error = "family '" + options.replay_family + "' has no instance " +
                    std::to_string(options.replay_seed) + ": its instances are 0 to " +
                    std::to_string(family->catalogue_size - 1);
            return false;
        }
        // The replayed seed is used as given: neither the base seed nor --count plays a part, so
        // the handle alone selects the instance.
        plan.push_back(PlannedRun{family, options.replay_seed, nullptr, 0});
        return true;
    }
    std::vector<const Family*> chosen;
    // With --tests and no --families, chosen stays empty and only the test cases run. Opt-in
    // families are left out here and run only when named below.
    if (options.family_names.empty() && options.test_dirs.empty()) {
        for (const Family& family : all_families()) {
            if (family.variant == options.variant && !family.opt_in) chosen.push_back(&family);
        }
    }
    for (const std::string& name : options.family_names) {
        const Family* family = find_family(options.variant, name);
        if (family == nullptr) {
            error = "no family '" + name + "' in the " + variant_name + " variant (see --list)";
            return false;
        }
        // A family named twice runs once, at its first place in the list. Comparing pointers
        // suffices as long as find_family returns the same object for the same name.
        bool repeated = false;
        for (const Family* earlier : chosen) repeated = repeated || earlier == family;
        if (!repeated) chosen.push_back(family);
    }
    for (const Family* family : chosen) {
        int count = family_instance_count(*family, options.count);
        // The seed depends on the family, the base seed and the index, not on the count, so a
        // larger --count keeps a family's earlier instances and adds more after them.
        for (int i = 0; i < count; ++i)
            plan.push_back(PlannedRun{family, instance_seed(*family, options.base_seed, i), nullptr, 0});
    }
    return plan_test_dirs(options, plan, error);
}

// The whole text is one format string with two placeholders, filled in order by the arguments at
// the end; a literal percent sign would have to be doubled. The defaults for --count, --seed and
// --memory are typed into the text, so they must be changed together with their constants in
// judge.hpp.
void write_judge_help(std::FILE* out) {
    std::fprintf(out,
                 "Usage: factref-judge [options] -- PROGRAM [ARG...]   check PROGRAM\n"
                 "       factref-judge --write=DIR [options]   write instances, expected results\n"
                 "       factref-judge --list | --help         the instance families; this text\n"
                 "Each instance runs PROGRAM once, in a sandbox where the system allows one\n"
                 "(host files read-only, homes hidden, no network, at most %d tasks, measured by\n"
                 "%s of /proc). Standard output, exit status and standard error must equal\n"
                 "byte for byte what factref (factref -big) gives; that is computed here.\n"
                 "  --big                 the large-number variant, compared with factref -big\n"
                 "  --families=LIST       comma-separated families (default: all but opt-in ones)\n"
                 "  --count=N             instances per random family (default 100)\n"
                 "  --seed=S              base seed of the random families (default 2022)\n"
                 "  --timeout=SECONDS     wall time per instance (default: 10 s or 20 times the\n"
                 "                        reference's time on the instance, whichever is larger)\n"
                 "  --memory=MIB          resident-memory limit (default 1024; 0: none)\n"
                 "  -j N                  instances run in parallel (default: the processors)\n"
                 "  --ignore-stderr       do not compare standard error\n"
                 "  --sandbox=MODE        auto (default), on (a sandbox or exit 2) or off\n"
                 "  --replay=FAMILY:SEED  that instance again, as a report names it (or DIR/NAME)\n"
                 "  --tests=DIR           the cases in DIR too (repeatable; alone: no families)\n"
                 "  --report=FMT[:FILE]   text, json, junit, tap, csv, gradescope (repeatable)\n"
                 "  --write=DIR, --force  write the instances to DIR (a non-empty one: --force);\n"
                 "                        --write-format=contest: data/secret/NAME.in, NAME.ans\n"
                 "Output beyond 4 times the expected size (at least 1 MiB) is an output limit.\n"
                 "Exit status: 0 passed, 1 a failure, 2 bad usage or no start, 130 interrupted.\n",
                 DEFAULT_PROCESS_LIMIT, sandbox_measurement().c_str());
}

// Lists the families of both variants, with or without --big. The instances column follows
// --count, so "--list --count=10" shows what that run would hold. The column widths of the heading
// and of the rows must stay equal.
void write_family_list(const JudgeOptions& options, std::FILE* out) {
    std::fprintf(out, "%-8s %-10s %9s  %s\n", "variant", "family", "instances", "what");
    for (const Family& family : all_families()) {
        int count = family_instance_count(family, options.count);
        std::fprintf(out, "%-8s %-10s %9d  %s%s\n", family.variant == Variant::BIG ? "--big" : "64-bit",
                     family.name, count, family.opt_in ? "opt-in: " : "", family.summary);
    }
}
