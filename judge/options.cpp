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

#include "judge/judge.hpp"
#include "proc/processors.hpp"

namespace {

// A whole decimal number from low to high, digits only.
bool parse_whole(const char* text, unsigned long long low, unsigned long long high,
                 unsigned long long& value) {
    if (*text == '\0') return false;
    value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + static_cast<unsigned>(*text - '0');
        if (value > high) return false;
    }
    return value >= low;
}

bool parse_seconds(const char* text, double& seconds) {
    if (*text == '\0' || *text == ' ' || *text == '+' || *text == '-') return false;
    char* end = nullptr;
    errno = 0;
    seconds = std::strtod(text, &end);
    return errno == 0 && *end == '\0' && std::isfinite(seconds) && seconds > 0 && seconds <= 86400;
}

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
bool set_ignore_stderr(JudgeOptions& o, const char*) { return o.ignore_stderr = true, true; }
bool set_no_shrink(JudgeOptions& o, const char*) { return o.shrink = false, true; }
bool set_force(JudgeOptions& o, const char*) { return o.force = true, true; }
bool set_list(JudgeOptions& o, const char*) { return o.list = true, true; }
bool set_help(JudgeOptions& o, const char*) { return o.help = true, true; }
bool set_version(JudgeOptions& o, const char*) { return o.version = true, true; }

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
    if (!parse_whole(value, 0, 4294967295ull, number)) return false;
    o.base_seed = static_cast<std::uint32_t>(number);
    return true;
}

// SECONDS for every family, FAMILY:SECONDS for one; a comma-separated list
// of both. The family names are checked when the run is planned.
bool set_time_limit(JudgeOptions& o, const char* value) {
    for (const std::string& entry : split_list(value)) {
        std::size_t colon = entry.find(':');
        double seconds = 0;
        if (colon == std::string::npos) {
            if (!parse_seconds(entry.c_str(), seconds)) return false;
            o.time_limit_seconds = seconds;
            continue;
        }
        if (colon == 0 || !parse_seconds(entry.c_str() + colon + 1, seconds)) return false;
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
    const char* colon = std::strrchr(value, ':');
    unsigned long long number = 0;
    bool family_seed = colon != nullptr && colon != value &&
                       parse_whole(colon + 1, 0, 4294967295ull, number) &&
                       std::memchr(value, '/', static_cast<std::size_t>(colon - value)) == nullptr;
    if (!family_seed && std::strchr(value, '/') == nullptr) return false;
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
    o.test_dirs.push_back(value);
    return true;
}

bool set_report(JudgeOptions& o, const char* value) {
    const char* colon = std::strchr(value, ':');
    std::string format(value,
                       colon != nullptr ? static_cast<std::size_t>(colon - value) : std::strlen(value));
    ReportRequest request;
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
    o.write_format_given = true;
    return true;
}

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

bool set_visible(JudgeOptions& o, const char* value) {
    return *value != '\0' && (o.visible.push_back(value), true);
}

bool set_save_inputs(JudgeOptions& o, const char* value) {
    return *value != '\0' && (o.save_inputs_dir = value, true);
}

// ---------------------------------------------------------------------------
// The table

enum class Takes { NOTHING, VALUE };

struct OptionRow {
    const char* name;  // "--count"
    char short_name;   // 'j', or 0
    Takes takes;
    bool changes_verdict;  // the replay line repeats it
    bool (*set)(JudgeOptions& options, const char* value);
    const char* rule;                      // what the value must be
    std::string (*rule_text)() = nullptr;  // a rule made at run time, in place of rule
};

std::string report_rule() { return "FORMAT[:FILE], FORMAT one of " + report_format_names(); }

const OptionRow OPTIONS[] = {
    {"--big", 0, Takes::NOTHING, true, set_big, ""},
    {"--families", 0, Takes::VALUE, false, set_families, "a comma-separated list of family names"},
    {"--count", 0, Takes::VALUE, false, set_count, "a whole number from 1 to 1000000"},
    {"--seed", 0, Takes::VALUE, false, set_seed, "a whole number from 0 to 4294967295"},
    {"--time-limit", 0, Takes::VALUE, true, set_time_limit,
     "SECONDS or FAMILY:SECONDS,..., seconds above 0 and at most 86400"},
    {"--timeout", 0, Takes::VALUE, true, set_timeout, "seconds, above 0 and at most 86400"},
    {"--memory", 0, Takes::VALUE, true, set_memory, "MiB, a whole number from 0 (no limit) to 1048576"},
    {"--jobs", 'j', Takes::VALUE, false, set_jobs, "a whole number from 1 to 1024"},
    {"--ignore-stderr", 0, Takes::NOTHING, true, set_ignore_stderr, ""},
    {"--sandbox", 0, Takes::VALUE, true, set_sandbox, "auto, on or off"},
    {"--visible", 0, Takes::VALUE, true, set_visible, "a path"},
    {"--no-shrink", 0, Takes::NOTHING, false, set_no_shrink, ""},
    {"--max-failures", 0, Takes::VALUE, false, set_max_failures, "a whole number from 1 to 1000000000"},
    {"--save-inputs", 0, Takes::VALUE, false, set_save_inputs, "a directory"},
    {"--replay", 0, Takes::VALUE, false, set_replay, "FAMILY:SEED or DIR/NAME, as a failure report names it"},
    {"--tests", 0, Takes::VALUE, false, set_tests, "a directory of test cases"},
    {"--report", 0, Takes::VALUE, false, set_report, "", report_rule},
    {"--write", 0, Takes::VALUE, false, set_write, "a directory"},
    {"--write-format", 0, Takes::VALUE, false, set_write_format, "native or contest"},
    {"--force", 0, Takes::NOTHING, false, set_force, ""},
    {"--list", 0, Takes::NOTHING, false, set_list, ""},
    {"--help", 'h', Takes::NOTHING, false, set_help, ""},
    {"--version", 0, Takes::NOTHING, false, set_version, ""},
};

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

std::size_t edit_distance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            std::size_t change = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min(std::min(row[j] + 1, row[j - 1] + 1), change);
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The option meant by a misspelt name: the nearest within two edits, or the
// one it begins.
const char* nearest_option(const std::string& name) {
    const char* best = nullptr;
    std::size_t best_distance = 3;
    for (const OptionRow& row : OPTIONS) {
        std::string candidate = row.name;
        std::size_t distance = edit_distance(name, candidate);
        if (name.size() >= 4 && candidate.rfind(name, 0) == 0) distance = std::min<std::size_t>(distance, 1);
        if (distance < best_distance) {
            best_distance = distance;
            best = row.name;
        }
    }
    return best;
}

bool unknown_option(const char* argument, std::string& error) {
    std::string name = argument;
    name = name.substr(0, name.find('='));
    if (name.size() > 2 && name[1] != '-') name = "-" + name;  // -big for --big
    const char* near = nearest_option(name);
    error = std::string("unknown option '") + argument + "' (" +
            (near != nullptr ? std::string("did you mean '") + near + "'? " : "") + "see --help)";
    return false;
}

// One option at argv[i]; advances i past a separate value.
bool parse_option(int argc, const char* const* argv, int& i, JudgeOptions& options, std::string& error) {
    const char* argument = argv[i];
    const OptionRow* row = nullptr;
    const char* value = nullptr;
    std::string name;
    if (argument[1] == '-') {
        const char* equals = std::strchr(argument, '=');
        name.assign(argument,
                    equals != nullptr ? static_cast<std::size_t>(equals - argument) : std::strlen(argument));
        row = find_long(name);
        if (row == nullptr) return unknown_option(argument, error);
        if (equals != nullptr) {
            if (row->takes == Takes::NOTHING) {
                error = "option '" + name + "' takes no value";
                return false;
            }
            value = equals + 1;
        }
    } else {
        row = find_short(argument[1]);
        name = std::string("-") + argument[1];
        if (row == nullptr || (row->takes == Takes::NOTHING && argument[2] != '\0'))
            return unknown_option(argument, error);
        if (argument[2] != '\0') value = argument + 2;
    }
    std::string shown = argument;
    std::string rule = row->rule_text != nullptr ? row->rule_text() : row->rule;
    if (row->takes == Takes::VALUE && value == nullptr) {
        if (i + 1 >= argc) {
            error = "option '" + name + "' needs a value: " + rule;
            return false;
        }
        value = argv[++i];
        shown += std::string(" ") + value;
    }
    if (!row->set(options, value != nullptr ? value : "")) {
        error = "invalid value in '" + shown + "': " + rule;
        return false;
    }
    if (row->changes_verdict) {
        options.verdict_options.push_back(row->takes == Takes::VALUE ? std::string(row->name) + "=" + value
                                                                     : std::string(row->name));
    }
    return true;
}

// A word after PROGRAM that is one of the judge's own options went to the
// program: most likely it was meant for the judge.
void warn_about_late_options(JudgeOptions& options) {
    for (std::size_t k = 1; k < options.program.size(); ++k) {
        const std::string& word = options.program[k];
        if (word.rfind("--", 0) != 0 || word.size() == 2) continue;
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

bool parse_judge_options(int argc, const char* const* argv, JudgeOptions& options, std::string& error) {
    if (argc > 0 && argv[0] != nullptr && argv[0][0] != '\0') options.judge_name = argv[0];
    int i = 1;
    for (; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--") == 0) {
            ++i;
            break;
        }
        if (argument[0] != '-' || argument[1] == '\0') break;  // the program starts here
        if (!parse_option(argc, argv, i, options, error)) return false;
    }
    for (; i < argc; ++i) options.program.push_back(argv[i]);
    warn_about_late_options(options);
    if (options.help || options.list || options.version) return true;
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

double cpu_limit_named(const JudgeOptions& options, const std::string& name, double own_limit) {
    for (auto at = options.family_time_limits.rbegin(); at != options.family_time_limits.rend(); ++at)
        if (at->family == name) return at->seconds;
    return options.time_limit_seconds > 0 ? options.time_limit_seconds : own_limit;
}

}  // namespace

double cpu_limit_for(const JudgeOptions& options, const Family& family) {
    return cpu_limit_named(options, family.name, family.cpu_limit_seconds);
}

double cpu_limit_for(const JudgeOptions& options, const PlannedRun& planned) {
    if (planned.family != nullptr) return cpu_limit_for(options, *planned.family);
    return cpu_limit_named(options, planned_family_name(planned), CPU_LIMIT_TEST_CASE);
}

double wall_backstop_for(const JudgeOptions& options, double cpu_limit) {
    if (options.timeout_seconds > 0) return options.timeout_seconds;
    return WALL_BACKSTOP_FACTOR * cpu_limit + WALL_BACKSTOP_EXTRA_SECONDS;
}

namespace {

// Every family that --time-limit names is one of the variant, or a test directory of the run.
bool check_time_limits(const JudgeOptions& options, const std::vector<PlannedRun>& plan, std::string& error) {
    const char* variant_name = options.variant == Variant::BIG ? "large-number (--big)" : "64-bit";
    for (const FamilyTimeLimit& limit : options.family_time_limits) {
        bool known = find_family(options.variant, limit.family) != nullptr;
        for (const PlannedRun& planned : plan) known = known || planned_family_name(planned) == limit.family;
        if (!known) {
            error = "--time-limit names no family '" + limit.family + "' of the " + variant_name +
                    " variant (see --list)";
            return false;
        }
    }
    return true;
}

bool plan_chosen_runs(const JudgeOptions& options, std::vector<PlannedRun>& plan, std::string& error);

}  // namespace

bool plan_runs(const JudgeOptions& options, std::vector<PlannedRun>& plan, std::string& error) {
    return plan_chosen_runs(options, plan, error) && check_time_limits(options, plan, error);
}

namespace {

bool plan_chosen_runs(const JudgeOptions& options, std::vector<PlannedRun>& plan, std::string& error) {
    const char* variant_name = options.variant == Variant::BIG ? "large-number (--big)" : "64-bit";
    if (!options.replay_case.empty()) return plan_replayed_case(options, plan, error);
    if (options.replay) {
        const Family* family = find_family(options.variant, options.replay_family);
        if (family == nullptr) {
            error =
                "no family '" + options.replay_family + "' in the " + variant_name + " variant (see --list)";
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
        bool repeated = false;
        for (const Family* earlier : chosen) repeated = repeated || earlier == family;
        if (!repeated) chosen.push_back(family);
    }
    for (const Family* family : chosen) {
        int count = family_instance_count(*family, options.count);
        for (int i = 0; i < count; ++i)
            plan.push_back(PlannedRun{family, instance_seed(*family, options.base_seed, i), nullptr, 0});
    }
    return plan_test_dirs(options, plan, error);
}

}  // namespace

void write_judge_help(std::FILE* out) {
    std::fprintf(out,
                 "Usage: factref-judge [options] -- PROGRAM [ARG...]   check PROGRAM\n"
                 "       factref-judge --write=DIR [options]   write instances, expected results\n"
                 "       factref-judge --list | --help | --version\n"
                 "Compares stdout, status and stderr with factref (-big). --opt=VALUE, --opt VALUE\n"
                 "  --big                 the large-number variant, compared with factref -big\n"
                 "  --families=LIST       comma-separated families (default: all but opt-in ones)\n"
                 "  --count=N, --seed=S   instances per random family (%d), base seed (%u)\n"
                 "  --time-limit=SECONDS  CPU time per instance, or FAMILY:S,... (see --list)\n"
                 "  --timeout=SECONDS     wall-clock backstop (default %g x the CPU limit + %g s)\n"
                 "  --memory=MIB          resident memory of the run (default %d; 0: none)\n"
                 "  -j N, --jobs=N        parallel runs (default %d: the processors it may use)\n"
                 "  --sandbox=MODE        auto (default), on (a sandbox or exit 2), off\n"
                 "  --ignore-stderr       do not compare stderr; it never counts as output\n"
                 "  --no-shrink           report failing instances whole\n"
                 "  --max-failures=N      stop after N failures (the first %d are shown in full)\n"
                 "  --save-inputs=DIR     where long failing inputs are saved (default: here)\n"
                 "  --replay=FAMILY:SEED  that instance again, as a report names it (or DIR/NAME)\n"
                 "  --tests=DIR           the cases in DIR too (repeatable; alone: no families)\n"
                 "  --report=FMT[:FILE]   text, json, junit, tap, csv, gradescope (repeatable)\n"
                 "  --write=DIR, --force  write the instances to DIR (--force replaces a set);\n"
                 "                        --write-format=contest: data/secret/NAME.in, NAME.ans\n"
                 "Sandbox: system dirs, PROGRAM, --visible=PATH; %d tasks, measured by %s.\n"
                 "Output over 4 times the expected (at least 1 MiB) is an output limit. Exit 0\n"
                 "passed, 1 failed, 2 bad usage, no start or stdout failed; a signal: dies by it.\n",
                 DEFAULT_COUNT, DEFAULT_BASE_SEED, WALL_BACKSTOP_FACTOR, WALL_BACKSTOP_EXTRA_SECONDS,
                 DEFAULT_MEMORY_MIB, usable_processors(), SHOWN_FAILURES, DEFAULT_PROCESS_LIMIT,
                 sandbox_measurement().c_str());
}

void write_judge_version(std::FILE* out) { std::fputs("factref-judge " FACTREF_JUDGE_VERSION "\n", out); }

void write_family_list(const JudgeOptions& options, std::FILE* out) {
    std::fprintf(out, "%-8s %-10s %9s %9s  %s\n", "variant", "family", "instances", "CPU limit", "what");
    for (const Family& family : all_families()) {
        int count = family_instance_count(family, options.count);
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g s", cpu_limit_for(options, family));
        std::fprintf(out, "%-8s %-10s %9d %9s  %s%s\n", family.variant == Variant::BIG ? "--big" : "64-bit",
                     family.name, count, limit, family.opt_in ? "opt-in: " : "", family.summary);
    }
}
