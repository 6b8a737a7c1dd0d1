// The command line of a grading or merging run. Grading's own options are
// taken here; every other one goes to the judge's parser, as for one program.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "grade/grade.hpp"

namespace {

const char* value_of(const char* argument, const char* name) {
    std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0 || argument[length] != '=') return nullptr;
    return argument + length + 1;
}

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

bool parse_number(const std::string& text, double low, double high, double& number) {
    if (text.empty() || text[0] == ' ' || text[0] == '+' || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    number = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(number) && number >= low && number <= high;
}

bool bad_value(std::string& error, const char* argument, const char* rule) {
    error = std::string("invalid value in '") + argument + "': " + rule;
    return false;
}

bool parse_build(const char* argument, const char* value, GradeOptions& options, std::string& error) {
    const char* colon = std::strchr(value, ':');
    std::string extension = colon == nullptr ? "" : std::string(value, colon);
    if (extension != "c" && extension != "cpp" && extension != "cc" && extension != "make")
        return bad_value(error, argument, "EXT:COMMAND with EXT one of c, cpp, cc, make");
    std::string command = colon + 1;
    if (command.empty()) return bad_value(error, argument, "a build command after EXT:");
    if (extension != "make" && command.find("{out}") == std::string::npos) {
        error = std::string("the build command in '") + argument +
                "' has no {out}: it must name the executable it writes";
        return false;
    }
    options.builds.push_back({extension, command});
    return true;
}

bool parse_points(const char* argument, const char* value, GradeOptions& options, std::string& error) {
    for (const std::string& item : split(value, ',')) {
        std::size_t colon = item.rfind(':');
        double points = 0;
        if (colon == std::string::npos || colon == 0 || !parse_number(item.substr(colon + 1), 0, 1e6, points))
            return bad_value(error, argument, "FAMILY:N,... with N from 0 to 1000000");
        options.points.push_back({item.substr(0, colon), points});
    }
    return true;
}

bool parse_report(const char* argument, const char* value, GradeOptions& options, std::string& error) {
    std::string text = value;
    std::size_t colon = text.find(':');
    std::string kind = text.substr(0, colon);
    ClassReportRequest request;
    if (kind == "csv") {
        request.kind = ReportKind::CSV;
    } else if (kind == "json") {
        request.kind = ReportKind::JSON;
    } else if (kind == "html") {
        request.kind = ReportKind::HTML;
    } else {
        return bad_value(error, argument, "FORMAT[:FILE] with FORMAT one of csv, json, html for a class");
    }
    if (colon != std::string::npos) {
        request.file = text.substr(colon + 1);
        if (request.file.empty()) return bad_value(error, argument, "a file name after FORMAT:");
    }
    options.reports.push_back(request);
    return true;
}

bool parse_shard(const char* argument, const char* value, GradeOptions& options, std::string& error) {
    std::vector<std::string> parts = split(value, '/');
    double k = 0;
    double n = 0;
    if (parts.size() != 2 || !parse_number(parts[0], 1, 10000, k) || !parse_number(parts[1], 1, 10000, n) ||
        k != std::floor(k) || n != std::floor(n) || k > n)
        return bad_value(error, argument, "K/N, whole numbers with 1 <= K <= N <= 10000");
    options.shard = static_cast<int>(k);
    options.shards = static_cast<int>(n);
    return true;
}

// One of grading's own options; false with error empty: not one of them.
bool parse_grade_option(const char* argument, GradeOptions& options, bool& taken, std::string& error) {
    taken = true;
    const char* value = nullptr;
    if ((value = value_of(argument, "--grade")) != nullptr) {
        if (*value == '\0') return bad_value(error, argument, "a directory of submissions");
        options.class_dir = value;
    } else if ((value = value_of(argument, "--merge")) != nullptr) {
        for (const std::string& file : split(value, ',')) {
            if (file.empty()) return bad_value(error, argument, "a comma-separated list of json reports");
            options.merge.push_back(file);
        }
    } else if (std::strcmp(argument, "--merge-partial") == 0) {
        options.merge_partial = true;
    } else if ((value = value_of(argument, "--build")) != nullptr) {
        return parse_build(argument, value, options, error);
    } else if ((value = value_of(argument, "--build-timeout")) != nullptr) {
        if (!parse_number(value, 0.001, 86400, options.build_seconds))
            return bad_value(error, argument, "seconds, above 0 and at most 86400");
    } else if ((value = value_of(argument, "--points")) != nullptr) {
        return parse_points(argument, value, options, error);
    } else if ((value = value_of(argument, "--scoring")) != nullptr) {
        if (std::strcmp(value, "fraction") == 0) {
            options.scoring = Scoring::FRACTION;
        } else if (std::strcmp(value, "all") == 0) {
            options.scoring = Scoring::ALL;
        } else {
            return bad_value(error, argument, "fraction or all");
        }
    } else if ((value = value_of(argument, "--feedback")) != nullptr) {
        if (*value == '\0') return bad_value(error, argument, "a directory");
        options.feedback_dir = value;
    } else if ((value = value_of(argument, "--report")) != nullptr) {
        return parse_report(argument, value, options, error);
    } else if ((value = value_of(argument, "--shard")) != nullptr) {
        return parse_shard(argument, value, options, error);
    } else if ((value = value_of(argument, "--secret-tests")) != nullptr) {
        if (*value == '\0') return bad_value(error, argument, "a directory of test cases");
        options.secret_tests.push_back(value);
    } else if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
        options.help = true;
    } else {
        taken = false;
    }
    return true;
}

}  // namespace

bool wants_grading(int argc, const char* const* argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (value_of(argv[i], "--grade") != nullptr || value_of(argv[i], "--merge") != nullptr) return true;
    }
    return false;
}

bool parse_grade_options(int argc, const char* const* argv, GradeOptions& options, std::string& error) {
    options.builds = {{"c", "cc -std=c11 -O2 -Wall -o {out} {src} -lm"},
                      {"cpp", "c++ -std=c++17 -O2 -Wall -o {out} {src}"},
                      {"cc", "c++ -std=c++17 -O2 -Wall -o {out} {src}"},
                      {"make", "make all"}};
    std::vector<const char*> judge_args = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0 || argv[i][0] != '-') {
            error = std::string("grading takes no PROGRAM ('") + argv[i] +
                    "'): every entry of the --grade directory is one";
            return false;
        }
        bool taken = false;
        if (!parse_grade_option(argv[i], options, taken, error)) return false;
        if (taken) continue;
        for (const char* judge_only : {"--replay", "--write", "--force", "--list"}) {
            if (std::strncmp(argv[i], judge_only, std::strlen(judge_only)) == 0) {
                error = std::string("'") + argv[i] + "' does not go with grading";
                return false;
            }
        }
        judge_args.push_back(argv[i]);
        if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc) judge_args.push_back(argv[++i]);
    }
    if (options.help) return true;
    if (options.class_dir.empty() == options.merge.empty()) {
        error = "give either --grade=DIR or --merge=REPORT.json,... (see --help)";
        return false;
    }
    if (options.merge_partial && options.merge.empty()) {
        error = "--merge-partial goes with --merge=REPORT.json,...";
        return false;
    }
    std::vector<std::string> tests;  // the secret test directories are test directories to the judge
    for (const std::string& dir : options.secret_tests) tests.push_back("--tests=" + dir);
    for (const std::string& option : tests) judge_args.push_back(option.c_str());
    judge_args.push_back("--");
    judge_args.push_back("/bin/true");  // each submission's program replaces it
    if (!parse_judge_options(static_cast<int>(judge_args.size()), judge_args.data(), options.judge, error))
        return false;
    options.judge.program.clear();
    return true;
}

void write_grade_help(std::FILE* out) {
    std::fprintf(out,
                 "Usage: factref-judge --grade=DIR [options]        grade every submission in DIR\n"
                 "       factref-judge --merge=REPORT.json,... [options]  one class from the parts\n"
                 "Every entry of DIR is one submission, named by the entry: an executable file; a\n"
                 "source file (.c, .cpp, .cc, .py); or a directory of sources (its .cpp/.cc files,\n"
                 "else its .c files, build together; a Makefile is used when present: target\n"
                 "all, the executable being the one new executable file it leaves). Builds and\n"
                 "instances of all submissions share one pool of -j sandboxed workers (see\n"
                 "--sandbox); a build runs in a scratch copy of its sources, with at most %d MiB\n"
                 "resident and %d processes. Every judge option (--big, --families, --count,\n"
                 "--seed, limits, --sandbox, -j) applies to each submission.\n"
                 "  --build=EXT:COMMAND   build template for c, cpp, cc, make; {src} the sources,\n"
                 "                        {out} the executable (required), {dir} the build's\n"
                 "                        directory. Defaults:\n"
                 "                          c    cc -std=c11 -O2 -Wall -o {out} {src} -lm\n"
                 "                          cpp  c++ -std=c++17 -O2 -Wall -o {out} {src} (also cc)\n"
                 "                          make make all\n"
                 "                        A .py file runs with python3.\n"
                 "  --build-timeout=S     wall time of one build (default %g s)\n"
                 "  --points=FAMILY:N,... points of a family (default %g each; test directories\n"
                 "                        count as families)\n"
                 "  --scoring=fraction|all  fraction (default): points times the share of the\n"
                 "                        family's instances passed; all: only when all passed\n"
                 "  --feedback=DIR        DIR/NAME.txt per submission: build log, results, the\n"
                 "                        first failures; inputs of secret cases never shown\n"
                 "  --secret-tests=DIR    --tests=DIR whose inputs stay out of the feedback\n"
                 "  --report=FORMAT[:FILE]  csv, json or html (one self-contained page); without\n"
                 "                        FILE on standard output in place of the class table\n"
                 "  --shard=K/N           grade the K-th of N parts of DIR (by sorted name); --merge\n"
                 "                        takes the parts 1/N to N/N, each once, and no other\n"
                 "  --merge-partial       let --merge make a class of some of the parts, marked\n"
                 "                        \"partial: shards 1,3 of 3\" in every output\n"
                 "Exit status: 0 every submission got full points, 1 one did not, 2 bad usage,\n"
                 "a signal (Ctrl-C, Ctrl-Z stops it with its runs): it dies by that signal.\n",
                 BUILD_MEMORY_MIB, BUILD_PROCESS_LIMIT, DEFAULT_BUILD_SECONDS, DEFAULT_FAMILY_POINTS);
}
