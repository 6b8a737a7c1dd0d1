// Grading a class: every entry of a directory is one submission. Grading
// builds what needs building, judges every submission through one shared
// pool of workers, gives points and writes the class outputs. It sits above
// the judge and uses it as a library; the judge knows nothing of classes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "judge/judge.hpp"
#include "judge/record.hpp"
#include "judge/report/report.hpp"

inline constexpr int GRADE_FULL_MARKS = 0;  // every submission got full points
inline constexpr int GRADE_NOT_FULL = 1;    // one did not
inline constexpr int GRADE_USAGE = 2;
inline constexpr int GRADE_INTERRUPTED = 130;

inline constexpr double DEFAULT_BUILD_SECONDS = 60;                   // wall time of one build
inline constexpr std::size_t BUILD_LOG_LIMIT = std::size_t{1} << 20;  // build output kept, bytes
inline constexpr int BUILD_MEMORY_MIB = 4096;                         // resident memory of a build's tree
inline constexpr int BUILD_PROCESS_LIMIT = 256;  // processes and threads of a build at once (compilers fork)
inline constexpr double DEFAULT_FAMILY_POINTS = 1;
inline constexpr int MAX_SHARDS = 10000;  // N of --shard=K/N

enum class Scoring {
    FRACTION,  // a family's points times the share of its instances passed
    ALL,       // a family's points only when every instance passed
};

enum class ReportKind { CSV, JSON, HTML };

struct ClassReportRequest {
    ReportKind kind = ReportKind::CSV;
    std::string file;  // empty: standard output, in place of the class table
};

struct FamilyPoints {
    std::string family;
    double points = DEFAULT_FAMILY_POINTS;
};

struct GradeOptions {
    std::string class_dir;           // --grade=DIR
    std::vector<std::string> merge;  // --merge=REPORT.json,...
    bool merge_partial = false;      // --merge-partial: parts that are not the whole class may merge
    double build_seconds = DEFAULT_BUILD_SECONDS;
    std::vector<FamilyPoints> points;  // --points: families not named keep DEFAULT_FAMILY_POINTS
    Scoring scoring = Scoring::FRACTION;
    std::string feedback_dir;
    std::vector<ClassReportRequest> reports;
    std::vector<std::string> secret_tests;  // --secret-tests=DIR: --tests whose inputs stay hidden
    int shard = 1;                          // --shard=K/N
    int shards = 1;
    JudgeOptions judge;      // every other option, for each submission's judge run; its languages
                             // the built-in rows changed by --build, --run and --time-factor
    std::string late_error;  // a value that is well formed but wrong, found while parsing
};

// ---------------------------------------------------------------------------
// The class's records: what every class output reads (and what --merge
// reads back from json reports).

struct FamilyScore {
    std::string name;
    std::size_t instances = 0;  // planned
    std::size_t passed = 0;
    std::size_t failed = 0;  // instances - passed: failed, not run, or not built
    double points = 0;
    double max_points = 0;
};

struct BuildRecord {
    bool needed = false;  // false: an executable handed in as it is
    bool ok = false;
    std::string command;
    std::string log;
    std::string first_error;  // one line for the table when the build failed
};

struct StudentRecord {
    std::string name;
    std::string language;    // the row of the languages table it was built or run by; empty: an executable
    double time_factor = 1;  // its CPU limits were the families' times this
    BuildRecord build;
    double points = 0;
    double max_points = 0;
    std::vector<FamilyScore> families;    // in the run's family order
    std::vector<InstanceRecord> results;  // in report order; empty when not built
    std::string run_error;                // one line when the judge could not run it at all
    bool interrupted = false;
    bool full_marks() const { return build.ok && run_error.empty() && !interrupted && points >= max_points; }
};

struct ClassRecord {
    Variant variant = Variant::INT64;
    std::uint32_t base_seed = DEFAULT_BASE_SEED;
    int count = DEFAULT_COUNT;
    std::string judge_version;
    Scoring scoring = Scoring::FRACTION;
    std::vector<FamilyPoints> families;  // every family of the run with its points, in order
    std::vector<std::string> secret_families;
    std::vector<StudentRecord> students;  // sorted by name
    std::string shard;                    // "2/4" for a part of a class; empty for a whole one
    std::size_t class_size = 0;           // submissions in the whole class; 0: not known (an older report)
    std::string partial;                  // "shards 1,3 of 3": a --merge-partial of an incomplete class
    std::string accounting;  // how the sandbox measured: "cgroup v2", "cgroup v1", "sampling"; "": no sandbox
};

// The shared workers of a grading: -j, else as the judge's default, the
// processors usable here divided by --cpus (each worker has processors of
// its own); at least 1.
int grading_workers(int jobs, int cpus, int processors);

double class_max_points(const ClassRecord& record);
// What part of a class the record holds, for every class output: "part 2/4",
// "partial: shards 1,3 of 3", or empty for a whole class.
std::string class_part_text(const ClassRecord& record);
// The first failing instance of a student, or null.
const InstanceRecord* first_failure(const StudentRecord& student);
// "hard:388684000" or "DIR/data/secret/big", as the judge's reports name it.
std::string instance_name(const InstanceRecord& record);
// "time limit", or "build failed: main.c:3:1: error: ..." for the table.
std::string first_failure_text(const StudentRecord& student);
// 4.5 as "4.5", 6 as "6", 2/3 as "0.67".
std::string points_text(double points);
double median_points(const ClassRecord& record);
const char* scoring_name(Scoring scoring);

// Points for one student from the family totals (fills points, max_points).
void score_student(const ClassRecord& record, StudentRecord& student);

// ---------------------------------------------------------------------------
// The outputs

void write_class_table(const ClassRecord& record, std::FILE* out);
void write_class_csv(const ClassRecord& record, std::FILE* out);
void write_class_json(const ClassRecord& record, std::FILE* out);
void write_class_html(const ClassRecord& record, std::FILE* out);
// DIR/NAME.txt for one student: what the student may see.
std::string feedback_text(const ClassRecord& record, const StudentRecord& student);

// Writes to a temporary file beside path and renames it into place.
bool write_class_report(const ClassRecord& record, ReportKind kind, const std::string& path,
                        std::string& error);

// Reads a json class report back (for --merge). On a malformed file sets error.
bool read_class_json(const std::string& path, ClassRecord& record, std::string& error);

// ---------------------------------------------------------------------------
// The command line and the whole run

// Whether argv asks for grading or merging, names one of grading's own
// options, or asks for the help (which is grading's and the judge's); else
// it is a judge run.
bool wants_grading(int argc, const char* const* argv);
bool parse_grade_options(int argc, const char* const* argv, GradeOptions& options, std::string& error);
void write_grade_help(std::FILE* out);
int grade_main(int argc, const char* const* argv);
