// The command line of a grading or merging run: grading's rows, added to the
// judge's table of options (judge/options.hpp), so that one parser and one
// help know every option in both forms.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "grade/grade.hpp"
#include "judge/options.hpp"

namespace {

// Empty parts are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty part. The
// result thus has at least one element, and the callers refuse the empty parts they can't use.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        std::size_t next = text.find(separator, at);
        parts.push_back(text.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) return parts;
        at = next + 1;
    }
}

// The whole text must be one number within low and high, both included: "5s" stops strtod at the s
// and fails. The first character is tested because strtod itself would skip a space and take a
// sign. number may be written even when the result is false.
bool parse_number(const std::string& text, double low, double high, double& number) {
    if (text.empty() || text[0] == ' ' || text[0] == '+' || text[0] == '-') return false;
    char* end = nullptr;
    // strtod sets errno on a range error but doesn't clear it on success, so an old value would
    // make a good number fail.
    errno = 0;
    number = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(number) && number >= low && number <= high;
}

// The cast is unchecked: it holds because grade_rows puts the address of a GradeOptions in the
// context its rows are used with.
GradeOptions& grade_of(void* context) { return *static_cast<GradeOptions*>(context); }

bool set_grade(void* context, const char* value) {
    // The comma expression assigns and then yields true. An empty value stops at the &&, leaving
    // class_dir as it was; a second --grade replaces the first.
    return *value != '\0' && (grade_of(context).class_dir = value, true);
}

// Files add up over repeated options. With "a.json,,b.json" the result is false, but a.json is
// already in the list.
bool set_merge(void* context, const char* value) {
    for (const std::string& file : split(value, ',')) {
        if (file.empty()) return false;
        grade_of(context).merge.push_back(file);
    }
    return true;
}

// EXT:COMMAND: the extension (letters and digits) and a command.
bool split_row(const char* value, std::string& extension, std::string& command) {
    // The split is at the first colon, so the command may hold colons of its own: "py:run a:b"
    // gives "py" and "run a:b".
    const char* colon = std::strchr(value, ':');
    if (colon == nullptr || colon == value || colon[1] == '\0') return false;
    extension.assign(value, colon);
    command = colon + 1;
    // isalnum is undefined for a negative value other than EOF, which a plain char can be for a
    // byte above 127; hence the cast.
    for (char c : extension)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

bool set_build(void* context, const char* value) {
    std::string extension;
    std::string command;
    if (!split_row(value, extension, command)) return false;
    GradeOptions& options = grade_of(context);
    // A build must name what it writes; a Makefile's is the one new executable it leaves.
    if (extension != "make" && command.find("{out}") == std::string::npos) {
        // The result stays true, and parse_grade_options reports this text after the table has
        // been parsed. That way the message can name the missing {out}, where a false can't say
        // why. A later faulty --build overwrites the text.
        options.late_error = std::string("the build command in '--build=") + value +
                             "' has no {out}: it must name the executable it writes";
    }
    // Sets the build command alone; set_run sets the run command of the same extension, so the two
    // options can come in either order.
    language_row(options.judge.languages, extension).build = command;
    return true;
}

bool set_run(void* context, const char* value) {
    std::string extension;
    std::string command;
    if (!split_row(value, extension, command)) return false;
    language_row(grade_of(context).judge.languages, extension).run = command;
    return true;
}

bool set_build_timeout(void* context, const char* value) {
    return parse_number(value, 0.001, 86400, grade_of(context).build_seconds);
}

bool set_points(void* context, const char* value) {
    for (const std::string& item : split(value, ',')) {
        // The last colon separates the points, so a family name may contain colons: "a:b:5" gives
        // family "a:b" 5 points. An item with no name before the colon, such as ":5", is refused.
        std::size_t colon = item.rfind(':');
        double points = 0;
        if (colon == std::string::npos || colon == 0 || !parse_number(item.substr(colon + 1), 0, 1e6, points))
            return false;
        grade_of(context).points.push_back({item.substr(0, colon), points});
    }
    return true;
}

bool set_scoring(void* context, const char* value) {
    if (std::strcmp(value, "fraction") == 0) {
        grade_of(context).scoring = Scoring::FRACTION;
    } else if (std::strcmp(value, "all") == 0) {
        grade_of(context).scoring = Scoring::ALL;
    } else {
        return false;
    }
    return true;
}

bool set_feedback(void* context, const char* value) {
    return *value != '\0' && (grade_of(context).feedback_dir = value, true);
}

bool set_report(void* context, const char* value) {
    std::string text = value;
    std::size_t colon = text.find(':');
    // Without a colon, find gives npos and substr takes the whole text as the kind. "csv" leaves
    // the file empty, meaning standard output, while "csv:" is refused below. "json:a:b" names the
    // file "a:b".
    std::string kind = text.substr(0, colon);
    ClassReportRequest request;
    if (kind == "csv") {
        request.kind = ReportKind::CSV;
    } else if (kind == "json") {
        request.kind = ReportKind::JSON;
    } else if (kind == "html") {
        request.kind = ReportKind::HTML;
    } else {
        return false;
    }
    if (colon != std::string::npos) {
        request.file = text.substr(colon + 1);
        if (request.file.empty()) return false;
    }
    // Each --report adds a request, so one run can write several reports.
    grade_of(context).reports.push_back(request);
    return true;
}

bool set_shard(void* context, const char* value) {
    std::vector<std::string> parts = split(value, '/');
    double k = 0;
    double n = 0;
    // The numbers are read as doubles, so the comparison with floor is what refuses "1.5/3". "0/3"
    // fails the lower bound, and "3/2" fails k > n. Both parts are checked before either option is
    // set, so a bad value changes nothing.
    if (parts.size() != 2 || !parse_number(parts[0], 1, MAX_SHARDS, k) ||
        !parse_number(parts[1], 1, MAX_SHARDS, n) || k != std::floor(k) || n != std::floor(n) || k > n)
        return false;
    grade_of(context).shard = static_cast<int>(k);
    grade_of(context).shards = static_cast<int>(n);
    return true;
}

bool set_merge_partial(void* context, const char*) {
    grade_of(context).merge_partial = true;
    return true;
}

// The secret test directories are test directories to the judge.
bool set_secret_tests(void* context, const char* value) {
    if (*value == '\0') return false;
    // The same text goes into both lists: the judge's makes its cases run, this one records that
    // the directory is secret.
    grade_of(context).secret_tests.push_back(value);
    grade_of(context).judge.test_dirs.push_back(value);
    return true;
}

// Each line starts with a newline, so the list begins below the "Defaults:" it is appended to.
// Languages without a build command are left out.
std::string default_builds() {
    std::string text;
    for (const Language& language : builtin_languages()) {
        if (language.build.empty()) continue;
        text += "\n" + language.name + ": " + language.build;
    }
    return text;
}

std::string default_runs() {
    std::string text;
    for (const Language& language : builtin_languages()) {
        // Languages that simply run their executable are summed up in the last line instead of
        // each having a row.
        if (language.run == "{out}") continue;
        text += "\n" + language.name + ": " + language.run;
    }
    return text + "\nthe others: {out}";
}

// One row per option, with its setter and its help. wants_grading reads the names too, so a row
// added here also makes its option select the grading form, unless it is excluded there as
// --report is. The help texts are functions, so the language defaults are gathered when help is
// asked for, not while this table is being initialised.
const std::vector<ContributedOption> GRADE_ROWS = {
    {"--grade", Takes::VALUE, set_grade, "a directory of submissions", "DIR",
     [] { return std::string("grade every submission (entry) of DIR"); }},
    {"--merge", Takes::VALUE, set_merge, "a comma-separated list of json reports", "A.json,...",
     [] { return std::string("one class from the json reports of its --shard parts"); }},
    {"--shard", Takes::VALUE, set_shard, "K/N, whole numbers with 1 <= K <= N <= 10000", "K/N",
     [] {
         return std::string(
             "grade the K-th of N parts of DIR (by sorted name); --merge takes the parts 1/N to N/N, each "
             "once, and no other");
     }},
    {"--merge-partial", Takes::NOTHING, set_merge_partial, "", "",
     [] {
         return std::string(
             "let --merge make a class of some of the parts, marked \"partial: shards 1,3 of 3\" in every "
             "output");
     }},
    {"--feedback", Takes::VALUE, set_feedback, "a directory", "DIR",
     [] {
         return std::string(
             "DIR/NAME.txt per submission, DIR written as a whole: build log, results, the first failures; "
             "inputs of secret cases never shown");
     }},
    {"--report", Takes::VALUE, set_report, "FORMAT[:FILE] with FORMAT one of csv, json, html for a class",
     "FMT[:FILE]",
     [] {
         return std::string(
             "with --grade: csv, json or html (one page); without FILE on standard output in place of the "
             "class "
             "table");
     }},
    {"--build", Takes::VALUE, set_build, "EXT:COMMAND, EXT letters and digits", "EXT:COMMAND",
     [] {
         return "how a language builds, in a copy of its sources: {src} the sources, {out} the executable "
                "or "
                "file it writes (required), {dir} the build's directory. Defaults:" +
                default_builds();
     }},
    {"--run", Takes::VALUE, set_run, "EXT:COMMAND, EXT letters and digits", "EXT:COMMAND",
     [] {
         return "how a built language runs: its words, {out}, {src}, {dir}, {class} (Java's main class). "
                "Defaults:" +
                default_runs();
     }},
    {"--build-timeout", Takes::VALUE, set_build_timeout, "seconds, above 0 and at most 86400", "S",
     [] { return "wall time of one build (default " + points_text(DEFAULT_BUILD_SECONDS) + " s)"; }},
    {"--points", Takes::VALUE, set_points, "FAMILY:N,... with N from 0 to 1000000", "FAMILY:N,...",
     [] {
         return "points of a family (default " + points_text(DEFAULT_FAMILY_POINTS) +
                " each; test directories count as families)";
     }},
    {"--scoring", Takes::VALUE, set_scoring, "fraction or all", "fraction|all",
     [] {
         return std::string(
             "fraction (default): points times the share of the family's instances passed; all: only when "
             "all "
             "passed");
     }},
    {"--secret-tests", Takes::VALUE, set_secret_tests, "a directory of test cases", "DIR",
     [] { return std::string("--tests=DIR whose inputs stay out of the feedback"); }},
};

// Shared by parsing and help, so both see the same rows. The result holds a pointer to options,
// which must outlive its use: the setters write through it.
ContributedOptions grade_rows(GradeOptions& options) {
    ContributedOptions more;
    more.rows = GRADE_ROWS;
    more.context = &options;
    more.programs_from_caller = true;
    more.usage =
        "       factref-judge --grade=DIR [options]   grade each submission in DIR\n"
        "       factref-judge --merge=A.json,B.json [options]   the --shard parts\n";
    more.heading =
        "Grading (--grade=DIR): every entry of DIR is one submission, named by it: an\n"
        "executable; a source file by its extension; or a directory (a Makefile, else\n"
        "its sources of one language). README, .txt, .md and hidden entries are skipped.\n"
        "Builds and instances share one pool of -j sandboxed workers; a build runs in a\n"
        "scratch copy of its sources with at most " +
        std::to_string(BUILD_MEMORY_MIB) + " MiB and " + std::to_string(BUILD_PROCESS_LIMIT) +
        " processes.\nEvery judge option above applies to each submission.\n";
    more.footer =
        "Grading's exit status: 0 every submission got full points, 1 one did not, 2 bad\n"
        "usage; a signal (Ctrl-C): it dies by that signal.\n";
    return more;
}

// Matches the option alone or with "=value". "--merge=a.json" is named "--merge";
// "--merge-partial" isn't, as a '-' follows the name. Once strncmp finds equality, argument has at
// least length characters, so argument[length] is at worst its terminator.
bool named(const char* argument, const char* name) {
    std::size_t length = std::strlen(name);
    return std::strncmp(argument, name, length) == 0 && (argument[length] == '\0' || argument[length] == '=');
}

}  // namespace

// Decides in main which of the two forms runs, before anything is parsed. The scan ends at "--",
// so words after it don't count. A request for help selects grading, whose help includes the
// judge's options; --report alone does not.
bool wants_grading(int argc, const char* const* argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "-h") == 0 || named(argv[i], "--help")) return true;
        for (const ContributedOption& row : GRADE_ROWS) {
            // --report is the judge's too
            if (named(argv[i], row.name) && std::strcmp(row.name, "--report") != 0) return true;
        }
    }
    return false;
}

bool parse_grade_options(int argc, const char* const* argv, GradeOptions& options, std::string& error) {
    // The judge's parser goes first and calls the setters above for grading's rows; the checks
    // below need the options it has filled.
    if (!parse_judge_options(argc, argv, options.judge, error, grade_rows(options))) return false;
    // Help skips the remaining checks, so --help works without --grade or --merge.
    if (options.judge.help) return true;
    if (!options.judge.program.empty()) {
        error = "grading takes no PROGRAM ('" + options.judge.program[0] +
                "'): every entry of the --grade directory is one";
        return false;
    }
    for (int i = 1; i < argc; ++i) {
        // The arguments are searched again as typed, so the message can quote them. named doesn't
        // take "--write-format" for "--write", which is why both are listed.
        for (const char* judge_only :
             {"--replay", "--write", "--force", "--list", "--write-format", "--version"}) {
            if (named(argv[i], judge_only)) {
                error = std::string("'") + argv[i] + "' does not go with grading";
                return false;
            }
        }
    }
    if (!options.late_error.empty()) {
        error = options.late_error;
        return false;
    }
    // Comes before the next check, so that --merge-partial on its own gets this more precise
    // message.
    if (options.merge_partial && options.merge.empty()) {
        error = "--merge-partial goes with --merge=REPORT.json,...";
        return false;
    }
    // The two are equal when both are given or when neither is, so this one comparison refuses
    // both cases and leaves exactly one of --grade and --merge.
    if (options.class_dir.empty() == options.merge.empty()) {
        error = "give either --grade=DIR or --merge=REPORT.json,... (see --help)";
        return false;
    }
    return true;
}

// The default options only give the rows a context to point to; they live until the help is
// written.
void write_grade_help(std::FILE* out) {
    GradeOptions options;
    write_judge_help(out, grade_rows(options));
}
