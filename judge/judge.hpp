// factref-judge: runs a program on the instance families and compares each
// run with the result that factref gives, computed in this process.
#pragma once

#include <signal.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "judge/expected.hpp"
#include "judge/families.hpp"
#include "judge/languages.hpp"
#include "judge/record.hpp"
#include "judge/report/report.hpp"
#include "judge/testdirs.hpp"
#include "proc/child.hpp"
#include "proc/sandbox.hpp"

inline constexpr std::uint32_t DEFAULT_BASE_SEED = 2022;
inline constexpr int DEFAULT_COUNT = 100;
inline constexpr int DEFAULT_MEMORY_MIB = 1024;
// The wall-clock backstop of an instance: this many times its CPU-time
// limit and this many seconds more (--timeout sets it).
inline constexpr double WALL_BACKSTOP_FACTOR = 3;
inline constexpr double WALL_BACKSTOP_EXTRA_SECONDS = 2;
// Failures reported in full; the others get a line each.
inline constexpr int SHOWN_FAILURES = 20;
// Shrinking one failure: at most this many runs of the program, and all the
// shrinking of a run within this many seconds.
inline constexpr int SHRINK_RUNS = 40;
inline constexpr double SHRINK_BUDGET_SECONDS = 60;
// Output beyond this many times the expected, and at least the floor, is an output limit.
inline constexpr std::size_t OUTPUT_LIMIT_FACTOR = 4;
inline constexpr std::size_t OUTPUT_LIMIT_FLOOR = std::size_t{1} << 20;
inline constexpr int DEFAULT_PROCESS_LIMIT = 64;  // processes and threads of a run at once

inline constexpr int JUDGE_PASSED = 0;
inline constexpr int JUDGE_FAILED = 1;
inline constexpr int JUDGE_USAGE = 2;  // also: the program cannot be started at all, or the
                                       // report cannot be written

// How --write lays out a set: factref's own NNNN.in, .out, .err, .status, or
// a contest system's data/sample and data/secret with NAME.in and NAME.ans.
enum class WriteFormat { NATIVE, CONTEST };

using RunChildFunction = ChildResult (*)(const ChildInvocation& invocation);

// --time-limit=FAMILY:SECONDS
struct FamilyTimeLimit {
    std::string family;
    double seconds = 0;
};

// An instance with its expected result, computed once.
struct PreparedInstance {
    Instance instance;
    Expected expected;
};

// Set by a caller that judges several programs at once through one pool of
// workers of its own (grading a class). Every run then goes through
// run(context, invocation), from up to `jobs` threads of each judge run; the
// instances of the families and their expected results are computed once for
// all the runs (in prepared, under reference_mutex()); and judge_program leaves the signal
// handlers to the caller, which stops every run with interrupt_judging().
struct SharedJudging {
    ChildResult (*run)(void* context, const ChildInvocation& invocation) = nullptr;
    void* context = nullptr;
    bool sandboxed = false;  // the workers isolate: a missing path may be one the sandbox hides
    std::map<std::pair<const Family*, std::uint32_t>, std::shared_ptr<const PreparedInstance>> prepared;
};

struct JudgeOptions {
    std::string judge_name = "factref-judge";  // argv[0] as invoked: the replay line starts with it
    Variant variant = Variant::INT64;
    std::vector<std::string> family_names;  // empty: the default families
    int count = DEFAULT_COUNT;
    std::uint32_t base_seed = DEFAULT_BASE_SEED;
    double time_limit_seconds = 0;                    // CPU time of every family; 0: each family's own
    std::vector<FamilyTimeLimit> family_time_limits;  // CPU time of named families
    double timeout_seconds = 0;                       // the wall-clock backstop; 0: from the CPU limit
    int memory_mib = DEFAULT_MEMORY_MIB;
    std::vector<Language> languages = builtin_languages();  // --time-factor changes a row
    double time_factor = 0;  // the families' CPU limits times this; 0: the factor of PROGRAM's interpreter
    int jobs = 0;            // 0: the processors this process may run on
    bool ignore_stderr = false;
    bool shrink = true;
    int max_failures = 0;                     // stop after this many failing instances; 0: never
    std::string save_inputs_dir;              // where long failing inputs go; empty: a new directory of the
                                              // run's own under TMPDIR, made when the first one is saved
    SandboxMode sandbox = SandboxMode::AUTO;  // --sandbox=auto|on|off
    AccountingChoice accounting = AccountingChoice::AUTO;  // --accounting=auto|cgroup|sampling
    int cpus = 1;                                          // --cpus=N: processors of each worker's programs
    std::vector<std::string> visible;  // --visible=PATH (repeatable): shown read-only in the sandbox
    bool replay = false;
    std::string replay_family;
    std::uint32_t replay_seed = 0;
    std::string replay_case;             // --replay=DIR/NAME, a case of a test directory
    std::vector<std::string> test_dirs;  // --tests=DIR, in the order given
    std::vector<ReportRequest> reports;  // --report=FORMAT[:FILE]; none: the text report on stdout
    std::string write_dir;
    WriteFormat write_format = WriteFormat::NATIVE;
    bool write_format_given = false;
    bool force = false;
    bool list = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> program;  // PROGRAM and its arguments
    // The options that change a verdict, as --name or --name=value in the
    // order given: the replay line repeats them.
    std::vector<std::string> verdict_options;
    std::vector<std::string> warnings;  // one line each, for standard error
    RunChildFunction run = run_child;   // tests put a fake here
    SharedJudging* shared = nullptr;    // several judge runs at once: see SharedJudging
};

// The CPU-time limit of an instance of family, and the wall-clock backstop
// that goes with a CPU-time limit.
double cpu_limit_for(const JudgeOptions& options, const Family& family);
double wall_backstop_for(const JudgeOptions& options, double cpu_limit);

// Reads the command line; on a bad option or value sets error to a one-line
// message and returns false.
bool parse_judge_options(int argc, const char* const* argv, JudgeOptions& options, std::string& error);

// One planned run: the family and the instance seed, or a case of a test
// directory (then family is null).
struct PlannedRun {
    const Family* family;
    std::uint32_t seed;
    std::shared_ptr<const TestDir> test_dir;  // shared by the runs of its cases
    std::size_t case_index = 0;
};

// The family's name, or the test directory's.
std::string planned_family_name(const PlannedRun& planned);

// The CPU-time limit of the planned run: its family's, or CPU_LIMIT_TEST_CASE
// for a case of a test directory; --time-limit overrides both.
double cpu_limit_for(const JudgeOptions& options, const PlannedRun& planned);
const TestCase* planned_case(const PlannedRun& planned);

// The planned instance's input and expected result: made and computed by
// the reference for a family, read (or computed) for a case. A case file
// that cannot be read sets error and gives false.
bool prepare_instance(Variant variant, const PlannedRun& planned, Instance& instance, Expected& expected,
                      std::string& error);

// The runs of the cases of --tests directories, after those already
// planned; the case that --replay=DIR/NAME names.
bool plan_test_dirs(const JudgeOptions& options, std::vector<PlannedRun>& plan, std::string& error);
bool plan_replayed_case(const JudgeOptions& options, std::vector<PlannedRun>& plan, std::string& error);

// The paths the program must not see where the sandbox is on: the test
// directories and the report files, made absolute.
std::vector<std::string> sandbox_hidden_paths(const JudgeOptions& options);

// The instances the options select, in report order. On an unknown family or
// a bad replay handle sets error and returns false.
bool plan_runs(const JudgeOptions& options, std::vector<PlannedRun>& plan, std::string& error);

// Runs the program on every planned instance and fills run with the records.
// A progress line goes to progress when it is a terminal (it may be null). On
// a usage error (an unknown family, a program that is not there) sets error
// to one line and returns false.
bool judge_program(const JudgeOptions& options, std::FILE* progress, RunRecord& run, std::string& error);

// The signals a judge or a grading handles while it runs programs, with the
// actions they had before.
struct SignalActions {
    static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGCHLD, SIGPIPE};
    struct sigaction before[sizeof SIGNALS / sizeof SIGNALS[0]];
};

// on_end handles SIGINT, SIGTERM, SIGHUP and SIGQUIT. SIGTSTP stops the
// worker instances, then this process; SIGCONT continues both (the runners
// count no time while stopped). SIGCHLD wakes a runner's poll; SIGPIPE is
// ignored, so that a worker that is gone is an EPIPE.
void install_signal_handlers(SignalActions& saved, void (*on_end)(int));
void restore_signal_handlers(const SignalActions& saved);

// Ends every judge run that uses SharedJudging, as an interrupt would.
// Async-signal-safe.
void interrupt_judging();

// Dies by the signal that ended a run (its default action), so that a shell
// loop around the judge stops: $? is 128 + the signal.
void die_by_signal(int signal);

// word as one word of a POSIX shell: as it is when that is safe, else in
// single quotes.
std::string shell_quoted(const std::string& word);

// The whole program: report and summary on out, messages on err.
int judge_main(int argc, const char* const* argv);
int run_judge(const JudgeOptions& options, std::FILE* out, std::FILE* err);

void write_judge_help(std::FILE* out);
void write_judge_version(std::FILE* out);
void write_family_list(const JudgeOptions& options, std::FILE* out);
int write_test_set(const JudgeOptions& options, const std::vector<PlannedRun>& plan, std::FILE* out,
                   std::FILE* err);
