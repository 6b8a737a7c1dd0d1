// One run of the program on one input: its limits, the run itself on this
// thread's worker, and what its record shows.
#include <algorithm>
#include <mutex>

#include "judge/engine.hpp"

namespace {

// The workers, and the one of this thread; none with a fake run function.
WorkerPool* g_workers = nullptr;
// Stays -1 until the thread calls set_thread_worker, which it must do before it runs anything
// through a pool.
thread_local int t_worker = -1;

// A pool set by use_workers comes first, then the runner of a sharing caller, then the plain run
// function from the options.
ChildResult run_one(const JudgeOptions& options, const ChildInvocation& invocation) {
    if (g_workers != nullptr) return run_on_worker(*g_workers, t_worker, invocation);
    if (options.shared != nullptr) return options.shared->run(options.shared->context, invocation);
    return options.run(invocation);
}

// How far a run that a time or output limit ended had got.
void fill_progress(const Trial& trial, InstanceRecord& record) {
    const std::string& out = trial.result.out;
    const std::string& want = trial.expected.out;
    record.progress_known = true;
    record.output_bytes = out.size();
    record.numbers_in_input = answered_numbers(want);
    // An answer is two lines, so each pass looks for two line ends from here. An answer cut off in
    // the middle is not counted.
    std::size_t at = 0;
    bool matching = true;
    for (;;) {
        std::size_t first = out.find('\n', at);
        std::size_t second = first == std::string::npos ? first : out.find('\n', first + 1);
        if (second == std::string::npos) break;
        ++record.answers_written;
        // While matching holds, everything before this point equals the expected text, so the
        // offset cannot lie past its end, where compare would throw. Once an answer differs, the
        // short circuit skips the comparison for good: three answers with a wrong second one give
        // 3 written and 1 as expected.
        matching = matching && want.compare(at, second + 1 - at, out, at, second + 1 - at) == 0;
        if (matching) ++record.answers_as_expected;
        at = second + 1;
    }
}

}  // namespace

// Keeps the pointer without owning the pool; the caller must reset it to null before the pool goes
// away, as judge_program does.
void use_workers(WorkerPool* workers) { g_workers = workers; }
void set_thread_worker(int worker) { t_worker = worker; }

Limits limits_for(const JudgeOptions& options, const PlannedRun& planned, const Expected& expected) {
    Limits limits;
    limits.cpu_seconds = cpu_limit_for(options, planned);
    limits.wall_seconds = wall_backstop_for(options, limits.cpu_seconds);
    // Widened before the shift: 4096 MiB is 4294967296 bytes, more than a 32-bit int holds.
    limits.memory_bytes = static_cast<std::size_t>(options.memory_mib) << 20;
    // Standard error adds to the allowance only when it is compared. run_program passes the same
    // choice on, so that what counts toward the limit matches what it was computed from. The floor
    // below leaves room when little or no output is expected.
    std::size_t expected_size = expected.out.size() + (options.ignore_stderr ? 0 : expected.err.size());
    limits.output_bytes = std::max(OUTPUT_LIMIT_FLOOR, OUTPUT_LIMIT_FACTOR * expected_size);
    limits.ignore_stderr = options.ignore_stderr;
    return limits;
}

// trial.expected must be filled beforehand, by prepare or expect_for, since both the limits and
// the verdict are worked out from it. The trial's limits, result and verdict are overwritten.
void run_program(const Setup& setup, const PlannedRun& planned, const std::string& input, Trial& trial) {
    trial.limits = limits_for(*setup.options, planned, trial.expected);
    ChildInvocation invocation;
    invocation.path = setup.path;
    invocation.argv = setup.argv;
    invocation.stdin_mode = ChildStdin::MEMORY;
    invocation.stdin_bytes = input;
    invocation.stdout_mode = ChildStdout::PIPE;
    invocation.process_limit = DEFAULT_PROCESS_LIMIT;
    invocation.cpu_limit_seconds = trial.limits.cpu_seconds;
    invocation.time_limit_seconds = trial.limits.wall_seconds;
    invocation.memory_limit_bytes = trial.limits.memory_bytes;
    invocation.output_limit_bytes = trial.limits.output_bytes;
    invocation.stderr_counts_toward_output_limit = !trial.limits.ignore_stderr;
    trial.result = run_one(*setup.options, invocation);
    trial.verdict = classify_run(trial.expected, trial.result, trial.limits);
}

// Takes the reference mutex itself, so it must not be called with that lock held. That is why
// prepare, which holds it, calls compute_expected directly.
void expect_for(const JudgeOptions& options, const std::string& input, Expected& expected) {
    std::lock_guard<std::mutex> lock(reference_mutex());
    compute_expected(options.variant, input, expected);
}

bool prepare(const JudgeOptions& options, const PlannedRun& planned, Instance& instance, Expected& expected,
             std::string& error) {
    // Cases from a test directory skip the shared store, whose key is a family and a seed.
    if (options.shared == nullptr || planned_case(planned) != nullptr)
        return prepare_instance(options.variant, planned, instance, expected, error);
    std::lock_guard<std::mutex> lock(reference_mutex());
    // Looking up a new key creates an empty entry. It is filled only once the instance and its
    // expected results are both complete, so an exception in between leaves it empty and the next
    // call tries again. The lock covers the map as well as the reference.
    auto& prepared = options.shared->prepared[{planned.family, planned.seed}];
    if (prepared == nullptr) {
        auto made = std::make_shared<PreparedInstance>();
        make_instance(*planned.family, planned.seed, made->instance);
        compute_expected(options.variant, made->instance.input, made->expected);
        prepared = std::move(made);
    }
    // Handed out as copies, so a caller can change its instance without altering what later
    // programs are judged on.
    instance = prepared->instance;
    expected = prepared->expected;
    return true;
}

// Two lines make one answer: 6 line ends give 3, and an odd one left over is dropped.
std::size_t answered_numbers(const std::string& expected_out) {
    return static_cast<std::size_t>(std::count(expected_out.begin(), expected_out.end(), '\n')) / 2;
}

std::string count_text(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string differences_text(const Trial& trial) {
    std::string text;
    // A run ended by a limit is left out, because its output was cut short and a difference there
    // would say little. The exit status is compared only for a run that exited, as a signal leaves
    // none.
    if (trial.result.end == ChildEnd::EXITED || trial.result.end == ChildEnd::SIGNALED) {
        text += first_difference_text(trial.expected.out, trial.result.out, "standard output");
        if (trial.result.end == ChildEnd::EXITED && trial.result.exit_status != trial.expected.status) {
            text += "    exit status: expected " + std::to_string(trial.expected.status) + ", got " +
                    std::to_string(trial.result.exit_status) + "\n";
        }
        if (!trial.limits.ignore_stderr) {
            text += first_difference_text(trial.expected.err, trial.result.err, "standard error");
        }
    }
    return text;
}

void fill_record(const Trial& trial, const std::string& input, Variant variant, InstanceRecord& record) {
    record.verdict = trial.verdict;
    record.cpu_seconds = trial.result.cpu_seconds;
    record.wall_seconds = trial.result.wall_seconds;
    record.peak_memory_bytes = peak_memory_of(trial.result);
    record.reference_seconds = trial.expected.seconds;
    record.cpu_limit_seconds = trial.limits.cpu_seconds;
    record.wall_limit_seconds = trial.limits.wall_seconds;
    // The texts are cleared before the early return, so a record that passes carries none from an
    // earlier use.
    record.detail.clear();
    record.hint.clear();
    record.differences.clear();
    record.progress_known = false;
    if (trial.verdict == Verdict::PASSED) return;
    record.detail = verdict_line(trial.verdict, trial.expected, trial.result, trial.limits);
    record.hint = hint_line(trial.verdict, trial.expected, trial.result, input, variant);
    record.differences = differences_text(trial);
    if (trial.verdict == Verdict::TIME_LIMIT || trial.verdict == Verdict::OUTPUT_LIMIT)
        fill_progress(trial, record);
}
