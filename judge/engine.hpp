// The parts of a judge run that its files share and nobody else needs:
// run.cpp (the whole run), trial.cpp (one run of the program), pool.cpp (the
// workers' threads and the order), progress.cpp (the terminal line),
// failure.cpp (a failure in full: shrinking, saved inputs), start.cpp (a
// program that cannot start), replay.cpp, signals.cpp and summary.cpp (the
// record, the reports and the exit status).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "judge/compare.hpp"
#include "judge/judge.hpp"

using Clock = std::chrono::steady_clock;

// What a whole run shares.
struct Setup {
    const JudgeOptions* options;
    std::string path;               // the program file, found on PATH when given without a slash
    std::vector<std::string> argv;  // PROGRAM and its arguments, file names made absolute
    std::atomic<std::size_t> failures{0};
    std::atomic<bool> stop{false};        // --max-failures reached
    Clock::time_point shrink_deadline{};  // all shrinking ends by then
    std::mutex save_mutex;
    std::string save_dir;          // where long failing inputs go (see saved_inputs_dir)
    bool save_dir_failed = false;  // it could not be made: inputs are not saved
    bool sandboxed = false;        // the program runs in a sandbox's view
    std::string cannot_start;      // the program cannot start: the line that says why (the run stops)
};

// One run of the program on an input, and how it compares.
struct Trial {
    Expected expected;
    ChildResult result;
    Limits limits;
    Verdict verdict = Verdict::PASSED;
};

// One planned instance's record, filled by whichever worker ran it.
struct Slot {
    bool done = false;
    InstanceRecord record;
    std::unique_ptr<InstanceRecord> early;  // its full report, made while the run went on
};

// ---------------------------------------------------------------------------
// signals.cpp

// Whether a signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends the run, and which.
bool interrupted();
int interrupting_signal();
// Before a run that owns the signals: no signal has come yet.
void clear_interrupt();
// The handler of the ending signals for a judge that owns them.
void on_interrupt(int signal);

// ---------------------------------------------------------------------------
// trial.cpp

// The workers of this run (null with a fake run function or a shared pool),
// and the worker of this thread.
void use_workers(WorkerPool* workers);
void set_thread_worker(int worker);

// The limits of an instance of planned, given its expected result.
Limits limits_for(const JudgeOptions& options, const PlannedRun& planned, const Expected& expected);
// Runs the program on input (trial.expected already holds its expected result).
void run_program(const Setup& setup, const PlannedRun& planned, const std::string& input, Trial& trial);
// The expected result of input, under the reference's lock.
void expect_for(const JudgeOptions& options, const std::string& input, Expected& expected);
// The planned instance and its expected result (made once for a shared run).
bool prepare(const JudgeOptions& options, const PlannedRun& planned, Instance& instance, Expected& expected,
             std::string& error);
// The numbers answered in an expected output: two lines each.
std::size_t answered_numbers(const std::string& expected_out);
std::string count_text(std::size_t count, const char* one, const char* many);
std::string differences_text(const Trial& trial);
// The verdict, measurements and what a failure shows of a trial.
void fill_record(const Trial& trial, const std::string& input, Variant variant, InstanceRecord& record);

// ---------------------------------------------------------------------------
// start.cpp

// The line that says why the program cannot start at all, when a run's
// result shows it ("cannot start 'PROGRAM': ..."): the start failed (a
// missing file or interpreter), or it ended with status 126 or 127 before
// reading any input and its standard error names a path that exists here but
// not in the sandbox's view. Empty when the result shows no such thing.
std::string cannot_start_line(const Setup& setup, const ChildResult& result);

// ---------------------------------------------------------------------------
// replay.cpp

// The judge as it was invoked, every option that changes a verdict, the
// instance and the program: pasted into a shell, it gives the same verdict.
std::string replay_command(const JudgeOptions& options, const PlannedRun& planned);

// ---------------------------------------------------------------------------
// failure.cpp

// Fills in the full report of a failure: runs it again (a failure that does
// not repeat is flaky), shrinks it and finds its first differences.
void report_failure(Setup& setup, const PlannedRun& planned, InstanceRecord& record);
// The failures reported in full, marked detailed in their records.
std::vector<std::size_t> select_detailed(const JudgeOptions& options, const std::vector<PlannedRun>& plan,
                                         std::vector<Slot>& slots, bool stopped);

// ---------------------------------------------------------------------------
// pool.cpp

inline constexpr std::size_t NOTHING_RUNNING = std::numeric_limits<std::size_t>::max();

// What a worker runs now: a plan index (or NOTHING_RUNNING) and since when.
struct RunningInstance {
    std::size_t index = NOTHING_RUNNING;
    Clock::time_point since{};
};

struct Pool {
    Setup* setup;
    const std::vector<PlannedRun>* plan;
    std::vector<Slot>* slots;
    std::vector<std::size_t> order;  // the plan indices in the order they start
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> failed{0};
    WorkerPool workers;             // one per thread; none with a fake run function
    std::FILE* progress = nullptr;  // standard error when it is a terminal
    Clock::time_point start;
    std::mutex mutex;  // also held while a line goes to progress
    std::condition_variable finished;
    int workers_left = 0;
    mutable std::mutex running_mutex;
    std::vector<RunningInstance> running;  // one per worker
    std::atomic<bool> early_taken{false};  // the first failure is being reported at once
    // Whether the program starts at all, from the first instances that end.
    std::mutex start_mutex;
    std::size_t start_checked = 0;
    bool started_once = false;
    std::string start_line;
};

// The plan indices, the instances of the longest CPU limits first (volume
// and long before the short families), in plan order among equal limits: a
// run ends sooner when its longest instances do not start last.
std::vector<std::size_t> longest_first(const JudgeOptions& options, const std::vector<PlannedRun>& plan);

// The instances of the plan, by every worker, until the plan or the run ends.
void run_all_instances(Pool& pool, int jobs, std::FILE* progress);
// The full reports of the failures at these plan indices.
void report_all_failures(Pool& pool, int jobs, std::FILE* progress, const std::vector<std::size_t>& failures);

// ---------------------------------------------------------------------------
// progress.cpp

// The progress line (final: erased), on a terminal.
void show_progress(std::FILE* err, const Pool& pool, double elapsed, bool final);

// ---------------------------------------------------------------------------
// summary.cpp

// The records of the instances that ran, with the totals of every planned family.
RunRecord make_run_record(const JudgeOptions& options, const std::vector<PlannedRun>& plan,
                          std::vector<Slot>& slots, bool stopped);
// The report on out: a failed write (a full disk, a closed pipe) is one
// message and false.
bool flushed(std::FILE* out, std::FILE* err);
// The reports the options ask for and the exit status.
int write_reports(const JudgeOptions& options, const RunRecord& run, std::FILE* out, std::FILE* err);
