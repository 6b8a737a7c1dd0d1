// Running the program on every planned instance, in parallel, and the report.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "judge/compare.hpp"
#include "judge/expected.hpp"
#include "judge/judge.hpp"
#include "judge/record.hpp"
#include "judge/report/report.hpp"
#include "judge/report/text.hpp"
#include "judge/shrink.hpp"
#include "proc/processors.hpp"
#include "proc/sandbox.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The signal (SIGINT, SIGTERM, SIGHUP) that ends the run; 0: none.
volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_interrupt(int signal) {
    if (g_signal == 0) g_signal = signal;
    kill_worker_instances();
}

// SIGTSTP: the running instances stop, then the judge itself; SIGCONT
// continues both. The runners count no time while stopped.
extern "C" void on_stop(int) {
    const int saved_errno = errno;
    pause_worker_instances();
    kill(getpid(), SIGSTOP);
    errno = saved_errno;
}

extern "C" void on_continue(int) { resume_worker_instances(); }

// The runner (in a worker) notices that a child has ended when its poll
// wakes; without a handler SIGCHLD would not wake it, and a fast child would
// wait out the runner's next look. The handler does nothing: the interrupted
// poll is the point. SA_RESTART keeps every other call going as before.
extern "C" void on_child_ended(int) {}

// The workers, and the one of this thread; none with a fake run function.
WorkerPool* g_workers = nullptr;
thread_local int t_worker = -1;

bool interrupted() { return g_signal != 0; }

ChildResult run_one(const JudgeOptions& options, const ChildInvocation& invocation) {
    if (g_workers != nullptr) return run_on_worker(*g_workers, t_worker, invocation);
    if (options.shared != nullptr) return options.shared->run(options.shared->context, invocation);
    return options.run(invocation);
}

constexpr std::size_t OUTPUT_LIMIT_FACTOR = 4;
constexpr std::size_t OUTPUT_LIMIT_FLOOR = std::size_t{1} << 20;
constexpr std::size_t INLINE_INPUT_LIMIT = 200;  // escaped bytes shown in the report

struct Setup {
    const JudgeOptions* options;
    std::string path;               // the program file, found on PATH when given without a slash
    std::vector<std::string> argv;  // PROGRAM and its arguments, file names made absolute
    std::atomic<std::size_t> failures{0};
    std::atomic<bool> stop{false};        // --max-failures reached
    Clock::time_point shrink_deadline{};  // all shrinking ends by then
};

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
};

Limits limits_for(const JudgeOptions& options, const PlannedRun& planned, const Expected& expected) {
    Limits limits;
    limits.cpu_seconds = cpu_limit_for(options, planned);
    limits.wall_seconds = wall_backstop_for(options, limits.cpu_seconds);
    limits.memory_bytes = static_cast<std::size_t>(options.memory_mib) << 20;
    std::size_t expected_size = expected.out.size() + (options.ignore_stderr ? 0 : expected.err.size());
    limits.output_bytes = std::max(OUTPUT_LIMIT_FLOOR, OUTPUT_LIMIT_FACTOR * expected_size);
    limits.ignore_stderr = options.ignore_stderr;
    return limits;
}

// Runs the program on input (trial.expected already holds its expected result).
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

void expect_for(const JudgeOptions& options, const std::string& input, Expected& expected) {
    std::lock_guard<std::mutex> lock(reference_mutex());
    compute_expected(options.variant, input, expected);
}

bool prepare(const JudgeOptions& options, const PlannedRun& planned, Instance& instance, Expected& expected,
             std::string& error) {
    if (options.shared == nullptr || planned_case(planned) != nullptr)
        return prepare_instance(options.variant, planned, instance, expected, error);
    std::lock_guard<std::mutex> lock(reference_mutex());
    auto& prepared = options.shared->prepared[{planned.family, planned.seed}];
    if (prepared == nullptr) {
        auto made = std::make_shared<PreparedInstance>();
        make_instance(*planned.family, planned.seed, made->instance);
        compute_expected(options.variant, made->instance.input, made->expected);
        prepared = std::move(made);
    }
    instance = prepared->instance;
    expected = prepared->expected;
    return true;
}

std::size_t answered_numbers(const std::string& expected_out) {
    return static_cast<std::size_t>(std::count(expected_out.begin(), expected_out.end(), '\n')) / 2;
}

// ---------------------------------------------------------------------------
// What a failure shows

std::string count_text(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string differences_text(const Trial& trial) {
    std::string text;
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

// How far a run that a time or output limit ended had got.
void fill_progress(const Trial& trial, InstanceRecord& record) {
    const std::string& out = trial.result.out;
    const std::string& want = trial.expected.out;
    record.progress_known = true;
    record.output_bytes = out.size();
    record.numbers_in_input = answered_numbers(want);
    std::size_t at = 0;
    bool matching = true;
    for (;;) {
        std::size_t first = out.find('\n', at);
        std::size_t second = first == std::string::npos ? first : out.find('\n', first + 1);
        if (second == std::string::npos) break;
        ++record.answers_written;
        matching = matching && want.compare(at, second + 1 - at, out, at, second + 1 - at) == 0;
        if (matching) ++record.answers_as_expected;
        at = second + 1;
    }
}

// The verdict, measurements and what a failure shows of a trial.
void fill_record(const Trial& trial, std::size_t input_size, InstanceRecord& record) {
    record.verdict = trial.verdict;
    record.cpu_seconds = trial.result.cpu_seconds;
    record.wall_seconds = trial.result.wall_seconds;
    record.peak_memory_bytes = peak_memory_of(trial.result);
    record.reference_seconds = trial.expected.seconds;
    record.cpu_limit_seconds = trial.limits.cpu_seconds;
    record.wall_limit_seconds = trial.limits.wall_seconds;
    record.detail.clear();
    record.hint.clear();
    record.differences.clear();
    record.progress_known = false;
    if (trial.verdict == Verdict::PASSED) return;
    record.detail = verdict_line(trial.verdict, trial.expected, trial.result, trial.limits);
    record.hint = hint_line(trial.verdict, trial.result, input_size);
    record.differences = differences_text(trial);
    if (trial.verdict == Verdict::TIME_LIMIT || trial.verdict == Verdict::OUTPUT_LIMIT)
        fill_progress(trial, record);
}

// The input shown inline when short, else saved under a name of its own in
// the --save-inputs directory or the current one.
std::string input_text(const JudgeOptions& options, const PlannedRun& planned, const std::string& input) {
    std::string escaped = escape_text(input);
    if (escaped.size() <= INLINE_INPUT_LIMIT) {
        escaped.insert(escaped.begin(), '"');
        escaped.push_back('"');
        return escaped;
    }
    std::string dir = options.save_inputs_dir.empty() ? "" : options.save_inputs_dir + "/";
    const TestCase* test_case = planned_case(planned);
    std::string base = "factref-judge-" + planned_family_name(planned) + "-" +
                       (test_case != nullptr ? test_case->name : std::to_string(planned.seed));
    std::replace(base.begin(), base.end(), '/', '-');
    std::string name = dir + base + "-XXXXXX.in";
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    int fd = mkstemps(path.data(), 3);
    bool saved = false;
    if (fd >= 0) {
        const char* data = input.data();
        std::size_t left = input.size();
        while (left > 0) {
            ssize_t put = write(fd, data, left);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            data += put;
            left -= static_cast<std::size_t>(put);
        }
        saved = close(fd) == 0 && left == 0;
        if (!saved) unlink(path.data());
    }
    if (!saved) return "(" + count_text(input.size(), "byte", "bytes") + "; cannot save it)";
    return "saved in " + std::string(path.data()) + " (" + count_text(input.size(), "byte", "bytes") + ")";
}

// ---------------------------------------------------------------------------
// Shrinking: an input is accepted only when it fails for the same cause, is
// read up to the same stop item, and expects the same exit status.

struct ShrinkContext {
    Setup* setup;
    const PlannedRun* planned;
    Cause cause;
    int expected_status;
    StopItem stop;
    bool out_of_time = false;
};

bool fails_alike(void* context, const std::string& input) {
    auto& shrink = *static_cast<ShrinkContext*>(context);
    if (interrupted() || shrink.out_of_time) return false;
    if (Clock::now() >= shrink.setup->shrink_deadline) {
        shrink.out_of_time = true;
        return false;
    }
    const JudgeOptions& options = *shrink.setup->options;
    Trial trial;
    expect_for(options, input, trial.expected);
    if (trial.expected.status != shrink.expected_status) return false;
    if (!same_stop(stop_item(options.variant, split_items(options.variant, input),
                             answered_numbers(trial.expected.out)),
                   shrink.stop))
        return false;
    run_program(*shrink.setup, *shrink.planned, input, trial);
    return same_cause(cause_of(trial.verdict, trial.expected, trial.result, trial.limits), shrink.cause);
}

// Each run of a time limit would take the limit again.
bool shrinkable(Verdict verdict) { return verdict != Verdict::TIME_LIMIT && verdict != Verdict::NOT_STARTED; }

// The smallest input found that fails like the original one; gave_up says
// why shrinking stopped early.
std::string shrink_input(Setup& setup, const PlannedRun& planned, const Instance& instance,
                         const Trial& original, std::string& gave_up) {
    Variant variant = setup.options->variant;
    std::vector<std::string> items = split_items(variant, instance.input);
    std::size_t answered = answered_numbers(original.expected.out);
    ShrinkContext context{&setup, &planned,
                          cause_of(original.verdict, original.expected, original.result, original.limits),
                          original.expected.status, stop_item(variant, items, answered)};
    std::vector<std::string> cut;
    int runs = 0;
    if (original.verdict == Verdict::WRONG_OUTPUT &&
        cut_after_answer(variant, items, answered,
                         first_differing_line(original.expected.out, original.result.out), cut) &&
        cut.size() <= items.size()) {
        ++runs;
        if (fails_alike(&context, join_items(cut))) items = cut;
    }
    runs += drop_items(items, fails_alike, &context, SHRINK_RUNS - runs);
    if (context.out_of_time) {
        gave_up = "shrinking gave up: the " +
                  count_text(static_cast<std::size_t>(SHRINK_BUDGET_SECONDS), "second", "seconds") +
                  " for shrinking in this run are spent; the input shown is the smallest found so far";
    } else if (runs >= SHRINK_RUNS) {
        gave_up = "shrinking gave up after " +
                  count_text(static_cast<std::size_t>(SHRINK_RUNS), "run", "runs") +
                  " of the program; the input shown is the smallest found so far";
    }
    return join_items(items);
}

std::string shell_quoted(const std::string& word) {
    bool plain = !word.empty() && word.find_first_not_of(
                                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789/._-+=:,@%") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The judge as it was invoked, every option that changes a verdict, the
// instance and the program: pasted into a shell, it gives the same verdict.
std::string replay_command(const JudgeOptions& options, const PlannedRun& planned) {
    // Appended word by word: g++ 12 warns (-Wrestrict) at " " + a temporary.
    std::string command = shell_quoted(options.judge_name);
    auto append = [&command](const std::string& word) {
        command += ' ';
        command += shell_quoted(word);
    };
    for (const std::string& option : options.verdict_options) append(option);
    if (const TestCase* test_case = planned_case(planned)) {
        append("--replay=" + planned.test_dir->path + "/" + test_case->name);
    } else {
        append("--replay=" + std::string(planned.family->name) + ":" + std::to_string(planned.seed));
    }
    command += " --";
    for (const std::string& word : options.program) append(word);
    return command;
}

// Fills in the full report of a failure: runs it again (a failure that does
// not repeat is flaky), shrinks it and finds its first differences.
void report_failure(Setup& setup, const PlannedRun& planned, InstanceRecord& record) {
    const JudgeOptions& options = *setup.options;
    Instance instance;
    Trial original;
    std::string error;
    if (!prepare(options, planned, instance, original.expected, error)) return;
    std::string shown_input = instance.input;
    if (record.verdict != Verdict::PASSED && shrinkable(record.verdict) && !interrupted()) {
        run_program(setup, planned, instance.input, original);
        if (interrupted()) {
        } else if (original.verdict == Verdict::PASSED) {
            record.flaky = true;
        } else if (options.shrink) {
            std::string shrunk = shrink_input(setup, planned, instance, original, record.shrink_gave_up);
            Trial confirmed;
            if (shrunk != instance.input && !interrupted()) {
                expect_for(options, shrunk, confirmed.expected);
                run_program(setup, planned, shrunk, confirmed);
            }
            Cause cause = cause_of(original.verdict, original.expected, original.result, original.limits);
            if (shrunk != instance.input && !interrupted() &&
                same_cause(
                    cause_of(confirmed.verdict, confirmed.expected, confirmed.result, confirmed.limits),
                    cause)) {
                shown_input = shrunk;
                bool big = options.variant == Variant::BIG;
                record.shrink_note = "  (shrunk from " +
                                     count_text(split_items(options.variant, instance.input).size(),
                                                big ? "line" : "token", big ? "lines" : "tokens") +
                                     " to " + std::to_string(split_items(options.variant, shrunk).size()) +
                                     "; --no-shrink shows the whole instance)";
                record.differences = differences_text(confirmed);
                record.hint = hint_line(confirmed.verdict, confirmed.result, shrunk.size());
            }
        }
    }
    record.shown_input = input_text(options, planned, shown_input);
}

// ---------------------------------------------------------------------------
// The pool of workers

struct Pool {
    Setup* setup;
    const std::vector<PlannedRun>* plan;
    std::vector<Slot>* slots;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> failed{0};
    WorkerPool workers;             // one per thread; none with a fake run function
    std::FILE* progress = nullptr;  // standard error when it is a terminal
    bool on_main_thread = false;    // one worker, run by the caller of run_pool
    Clock::time_point start;
    Clock::time_point shown;
    std::mutex mutex;
    std::condition_variable finished;
    int workers_left = 0;
};

void show_progress(std::FILE* err, const Pool& pool, double elapsed, bool final) {
    if (final) {
        std::fputs("\r\033[K", err);
    } else {
        std::fprintf(err, "\r%zu/%zu instances, %zu failed, %.1f s\033[K", pool.done.load(),
                     pool.plan->size(), pool.failed.load(), elapsed);
    }
    std::fflush(err);
}

// The progress line of a lone worker on the main thread, at most ten times a second.
void show_progress_inline(Pool& pool) {
    if (pool.progress == nullptr || !pool.on_main_thread) return;
    auto now = Clock::now();
    if (now - pool.shown < std::chrono::milliseconds(100)) return;
    pool.shown = now;
    show_progress(pool.progress, pool, std::chrono::duration<double>(now - pool.start).count(), false);
}

void run_instances(Pool& pool, int) {
    Setup& setup = *pool.setup;
    const JudgeOptions& options = *setup.options;
    Instance instance;
    Trial trial;
    for (;;) {
        if (interrupted() || setup.stop) break;
        std::size_t i = pool.next++;
        if (i >= pool.plan->size()) break;
        const PlannedRun& planned = (*pool.plan)[i];
        std::string error;
        bool prepared = prepare(options, planned, instance, trial.expected, error);
        if (prepared) run_program(setup, planned, instance.input, trial);
        if (interrupted()) break;  // a run ended by the interrupt proves nothing
        Slot& slot = (*pool.slots)[i];
        InstanceRecord& record = slot.record;
        record.family = planned_family_name(planned);
        record.seed = planned.seed;
        if (const TestCase* test_case = planned_case(planned)) {
            record.case_name = test_case->name;
            record.secret = test_case->secret;
        }
        if (!prepared) {  // a case file that went away since the start
            trial.result = ChildResult{};
            trial.verdict = Verdict::NOT_STARTED;
        }
        record.description = instance.description;
        record.replay = replay_command(options, planned);
        fill_record(trial, instance.input.size(), record);
        if (!prepared) record.detail = "could not start: " + error;
        if (trial.verdict != Verdict::PASSED) {
            ++pool.failed;
            std::size_t failures = ++setup.failures;
            if (options.max_failures > 0 && failures >= static_cast<std::size_t>(options.max_failures))
                setup.stop = true;
        }
        slot.done = true;
        ++pool.done;
        show_progress_inline(pool);
    }
}

void report_failures(Pool& pool, const std::vector<std::size_t>& failures, int) {
    for (;;) {
        std::size_t k = pool.next++;
        if (k >= failures.size() || interrupted()) break;
        std::size_t i = failures[k];
        report_failure(*pool.setup, (*pool.plan)[i], (*pool.slots)[i].record);
    }
}

// Runs job(pool, worker) on `jobs` threads; shows progress on a terminal and
// ends the children's groups again while an interrupt winds the workers down.
template <typename Job>
void run_pool(Pool& pool, int jobs, std::FILE* err, Job job) {
    bool terminal = err != nullptr && isatty(fileno(err)) != 0;
    auto start = Clock::now();
    pool.next = 0;
    pool.progress = terminal ? err : nullptr;
    pool.start = pool.shown = start;
    if (jobs == 1) {
        // One worker runs here: a process with one thread starts a child
        // fastest.
        pool.on_main_thread = true;
        t_worker = 0;
        job(pool, 0);
        pool.on_main_thread = false;
        if (terminal) show_progress(err, pool, 0, true);
        return;
    }
    pool.workers_left = jobs;
    std::vector<std::thread> threads;
    for (int w = 0; w < jobs; ++w) {
        threads.emplace_back([&pool, &job, w] {
            t_worker = w;
            job(pool, w);
            std::lock_guard<std::mutex> lock(pool.mutex);
            --pool.workers_left;
            pool.finished.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> lock(pool.mutex);
        while (pool.workers_left > 0) {
            pool.finished.wait_for(lock, std::chrono::milliseconds(interrupted() ? 20 : 100));
            if (interrupted()) kill_worker_instances();
            double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (terminal && pool.workers_left > 0) show_progress(err, pool, elapsed, false);
        }
    }
    for (std::thread& thread : threads) thread.join();
    if (terminal) show_progress(err, pool, 0, true);
}

// ---------------------------------------------------------------------------
// The program file

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool find_program(const std::string& name, std::string& path, std::string& error) {
    if (name.find('/') != std::string::npos) {
        path = name;
        if (is_executable_file(path)) return true;
        error = "cannot start '" + name +
                "': " + (access(name.c_str(), F_OK) != 0 ? std::strerror(errno) : "not an executable file");
        return false;
    }
    const char* search = std::getenv("PATH");
    std::string dirs = search != nullptr ? search : "/usr/bin:/bin";
    std::size_t at = 0;
    for (;;) {
        std::size_t colon = dirs.find(':', at);
        std::string dir = dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        path = (dir.empty() ? "." : dir) + "/" + name;
        if (is_executable_file(path)) return true;
        if (colon == std::string::npos) break;
        at = colon + 1;
    }
    error = "cannot start '" + name + "': no such program in PATH";
    return false;
}

int worker_count(const JudgeOptions& options, std::size_t runs) {
    int jobs = options.jobs > 0 ? options.jobs : usable_processors();
    jobs = std::clamp(jobs, 1, options.jobs > 0 ? 1024 : 256);  // a worker each: two descriptors
    if (static_cast<std::size_t>(jobs) > runs) jobs = static_cast<int>(std::max<std::size_t>(runs, 1));
    return jobs;
}

// The failures reported in full: at most SHOWN_FAILURES, taken in turn from
// each family (its first failure, then its second, ...), in plan order. The
// instance of a --replay is shown in full whatever its verdict.
std::vector<std::size_t> select_detailed(const JudgeOptions& options, const std::vector<PlannedRun>& plan,
                                         std::vector<Slot>& slots, bool stopped) {
    std::vector<std::vector<std::size_t>> by_family;
    std::string family;
    std::size_t failures = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (stopped && failures >= static_cast<std::size_t>(options.max_failures)) break;
        failures += slots[i].done && slots[i].record.verdict != Verdict::PASSED;
        if (by_family.empty() || planned_family_name(plan[i]) != family) {
            family = planned_family_name(plan[i]);
            by_family.emplace_back();
        }
        bool shown = slots[i].done && (slots[i].record.verdict != Verdict::PASSED || options.replay);
        if (shown) by_family.back().push_back(i);
    }
    std::vector<std::size_t> detailed;
    for (std::size_t round = 0; detailed.size() < static_cast<std::size_t>(SHOWN_FAILURES); ++round) {
        bool any = false;
        for (const std::vector<std::size_t>& shown : by_family) {
            if (round >= shown.size() || detailed.size() >= static_cast<std::size_t>(SHOWN_FAILURES))
                continue;
            detailed.push_back(shown[round]);
            any = true;
        }
        if (!any) break;
    }
    std::sort(detailed.begin(), detailed.end());
    for (std::size_t i : detailed) slots[i].record.detailed = true;
    return detailed;
}

void note_largest(const InstanceRecord& record, RunRecord& run) {
    std::string at = instance_label(record);
    if (record.cpu_seconds > run.largest_cpu_seconds || run.largest_cpu_at.empty()) {
        run.largest_cpu_seconds = record.cpu_seconds;
        run.largest_cpu_at = at;
    }
    if (record.wall_seconds > run.largest_wall_seconds || run.largest_wall_at.empty()) {
        run.largest_wall_seconds = record.wall_seconds;
        run.largest_wall_at = at;
    }
    if (record.peak_memory_bytes > run.largest_peak_memory_bytes || run.largest_peak_memory_at.empty()) {
        run.largest_peak_memory_bytes = record.peak_memory_bytes;
        run.largest_peak_memory_at = at;
    }
}

// The records of the instances that ran, with the totals of every planned
// family. After --max-failures, the run ends at its last failure in plan
// order (workers may have finished a few instances beyond it).
RunRecord make_run_record(const JudgeOptions& options, const std::vector<PlannedRun>& plan,
                          std::vector<Slot>& slots, bool stopped) {
    RunRecord run;
    run.program = options.program;
    run.variant = options.variant;
    run.judge_version = FACTREF_JUDGE_VERSION;
    run.planned = plan.size();
    run.shown_in_full = SHOWN_FAILURES;
    run.max_failures = static_cast<std::size_t>(options.max_failures);
    std::size_t failures = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].test_dir != nullptr && (i == 0 || plan[i].test_dir != plan[i - 1].test_dir))
            run.notices.push_back(layout_line(*plan[i].test_dir, options.variant));
        if (run.families.empty() || run.families.back().name != planned_family_name(plan[i])) {
            run.families.push_back(FamilyRecord{});
            run.families.back().name = planned_family_name(plan[i]);
            run.families.back().cpu_limit_seconds = cpu_limit_for(options, plan[i]);
        }
        if (!slots[i].done || (stopped && failures >= run.max_failures)) continue;
        FamilyRecord& family = run.families.back();
        const InstanceRecord& record = slots[i].record;
        ++family.instances;
        ++family.by_verdict[static_cast<int>(record.verdict)];
        family.program_seconds += record.wall_seconds;
        family.reference_seconds += record.reference_seconds;
        failures += record.verdict != Verdict::PASSED;
        note_largest(record, run);
        run.results.push_back(std::move(slots[i].record));
    }
    std::size_t not_started = 0;
    for (const InstanceRecord& record : run.results) not_started += record.verdict == Verdict::NOT_STARTED;
    if (interrupted()) {
        run.ending = RunEnding::INTERRUPTED;
        run.signal = g_signal;
    } else if (!run.results.empty() && not_started == run.results.size()) {
        run.ending = RunEnding::NOT_STARTED;
    } else if (stopped && run.results.size() < plan.size()) {
        run.ending = RunEnding::STOPPED;
    }
    return run;
}

// The exit status; the reason on err when the program never started.
int final_status(const JudgeOptions& options, const RunRecord& run, std::FILE* err) {
    switch (run.ending) {
        case RunEnding::INTERRUPTED: return 128 + run.signal;
        case RunEnding::NOT_STARTED: {
            const std::string& why = run.results[0].detail;  // "could not start: REASON"
            std::fprintf(err, "factref-judge: cannot start '%s': %s\n", options.program[0].c_str(),
                         why.substr(why.find(": ") + 2).c_str());
            return JUDGE_USAGE;
        }
        case RunEnding::STOPPED:
        case RunEnding::FINISHED: break;
    }
    return run.failed() == 0 ? JUDGE_PASSED : JUDGE_FAILED;
}

// The program runs in a scratch directory: its file and the files its
// arguments name are given by absolute paths and stay visible.
SandboxSettings sandbox_settings(const JudgeOptions& options, Setup& setup) {
    SandboxSettings settings;
    settings.mode = options.sandbox;
    settings.hidden_paths = sandbox_hidden_paths(options);
    char cwd[4096];
    const std::string here = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    auto absolute = [&here](const std::string& path) { return path[0] == '/' ? path : here + "/" + path; };
    setup.path = absolute(setup.path);
    settings.visible_paths = {setup.path, setup.path.substr(0, setup.path.rfind('/'))};
    for (std::size_t i = 1; i < setup.argv.size(); ++i) {
        std::string& arg = setup.argv[i];
        struct stat info {};
        if (arg.empty() || arg[0] == '-' || stat(arg.c_str(), &info) != 0) continue;
        arg = absolute(arg);
        settings.visible_paths.push_back(arg);
        if (!S_ISDIR(info.st_mode)) settings.visible_paths.push_back(arg.substr(0, arg.rfind('/')));
    }
    for (const std::string& path : options.visible) settings.visible_paths.push_back(absolute(path));
    return settings;
}

// The reports the options ask for: the one without a FILE (else the text
// report) on out, then each file, unless the run was interrupted: a report
// file always holds a whole run. A failed write on out gives status 2.
int write_reports(const JudgeOptions& options, const RunRecord& run, std::FILE* out, std::FILE* err);

// The report on out: a failed write (a full disk, a closed pipe) is one
// message and status 2.
bool flushed(std::FILE* out, std::FILE* err) {
    errno = 0;
    bool failed = std::fflush(out) != 0 || std::ferror(out) != 0;
    if (!failed) return true;
    int error = errno != 0 ? errno : EIO;
    std::fprintf(err, "factref-judge: cannot write to standard output: %s\n", std::strerror(error));
    return false;
}

int write_reports(const JudgeOptions& options, const RunRecord& run, std::FILE* out, std::FILE* err) {
    ReportFormat on_stdout = ReportFormat::TEXT;
    for (const ReportRequest& report : options.reports) {
        if (report.file.empty()) on_stdout = report.format;
    }
    write_report(on_stdout, run, out);
    if (!flushed(out, err)) return JUDGE_USAGE;
    int status = final_status(options, run, err);
    if (run.ending == RunEnding::INTERRUPTED) return status;
    for (const ReportRequest& report : options.reports) {
        std::string error;
        if (report.file.empty() || write_report_file(report.format, run, report.file, error)) continue;
        std::fprintf(err, "factref-judge: %s\n", error.c_str());
        status = JUDGE_USAGE;
    }
    return status;
}

}  // namespace

bool judge_program(const JudgeOptions& options, std::FILE* progress, RunRecord& run, std::string& error) {
    std::vector<PlannedRun> plan;
    Setup setup;
    setup.options = &options;
    setup.argv = options.program;
    if (!plan_runs(options, plan, error) || !find_program(options.program[0], setup.path, error))
        return false;
    if (!options.save_inputs_dir.empty() && mkdir(options.save_inputs_dir.c_str(), 0777) != 0 &&
        errno != EEXIST) {
        error = "cannot make the directory '" + options.save_inputs_dir + "': " + std::strerror(errno);
        return false;
    }
    Pool pool;
    std::vector<Slot> slots(plan.size());
    pool.setup = &setup;
    pool.plan = &plan;
    pool.slots = &slots;
    int jobs = worker_count(options, plan.size());
    // A caller that judges several programs at once keeps the signals.
    bool own_signals = options.shared == nullptr;
    SignalActions saved;
    if (own_signals) {
        g_signal = 0;
        install_signal_handlers(saved, on_interrupt);
    }
    SandboxState sandbox;
    bool own_workers = own_signals && options.run == run_child;
    if (own_workers) {
        if (!start_workers(jobs, sandbox_settings(options, setup), pool.workers, sandbox, error)) {
            restore_signal_handlers(saved);
            return false;
        }
        g_workers = &pool.workers;
    }
    run_pool(pool, jobs, progress, run_instances);

    std::vector<std::size_t> detailed = select_detailed(options, plan, slots, setup.stop);
    if (!interrupted()) {
        setup.shrink_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(SHRINK_BUDGET_SECONDS));
        run_pool(pool, std::min(jobs, worker_count(options, detailed.size())), progress,
                 [&detailed](Pool& p, int worker) { report_failures(p, detailed, worker); });
    }
    g_workers = nullptr;
    stop_workers(pool.workers);
    if (own_signals) restore_signal_handlers(saved);
    run = make_run_record(options, plan, slots, setup.stop);
    if (own_workers && options.sandbox != SandboxMode::OFF) run.sandbox_notice = sandbox_notice(sandbox);
    return true;
}

void install_signal_handlers(SignalActions& saved, void (*on_end)(int)) {
    for (std::size_t k = 0; k < sizeof SignalActions::SIGNALS / sizeof(int); ++k) {
        int signal = SignalActions::SIGNALS[k];
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        switch (signal) {
            case SIGTSTP: action.sa_handler = on_stop; break;
            case SIGCONT: action.sa_handler = on_continue; break;
            case SIGCHLD:
                action.sa_handler = on_child_ended;
                action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
                break;
            case SIGPIPE: action.sa_handler = SIG_IGN; break;
            default: action.sa_handler = on_end; break;
        }
        sigaction(signal, &action, &saved.before[k]);
    }
}

void restore_signal_handlers(const SignalActions& saved) {
    for (std::size_t k = 0; k < sizeof SignalActions::SIGNALS / sizeof(int); ++k)
        sigaction(SignalActions::SIGNALS[k], &saved.before[k], nullptr);
}

void die_by_signal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
}

void interrupt_judging() {
    if (g_signal == 0) g_signal = SIGINT;
}

int run_judge(const JudgeOptions& options, std::FILE* out, std::FILE* err) {
    RunRecord run;
    std::string error;
    for (const ReportRequest& report : options.reports) {
        if (!report.file.empty() && !check_report_file(report.file, error)) break;
    }
    if (!error.empty() || !judge_program(options, err, run, error)) {
        std::fprintf(err, "factref-judge: %s\n", error.c_str());
        return JUDGE_USAGE;
    }
    if (!run.sandbox_notice.empty()) {
        // Before a text report; apart from any other format.
        bool text = true;
        for (const ReportRequest& report : options.reports)
            if (report.file.empty()) text = report.format == ReportFormat::TEXT;
        std::fprintf(text ? out : err, "%s\n", run.sandbox_notice.c_str());
    }
    return write_reports(options, run, out, err);
}

int judge_main(int argc, const char* const* argv) {
    // A closed pipe on standard output is a write error, reported once.
    std::signal(SIGPIPE, SIG_IGN);
    JudgeOptions options;
    std::string error;
    if (!parse_judge_options(argc, argv, options, error)) {
        std::fprintf(stderr, "factref-judge: %s\n", error.c_str());
        return JUDGE_USAGE;
    }
    for (const std::string& warning : options.warnings)
        std::fprintf(stderr, "factref-judge: %s\n", warning.c_str());
    if (options.help || options.version || options.list) {
        if (options.help) {
            write_judge_help(stdout);
        } else if (options.version) {
            write_judge_version(stdout);
        } else {
            write_family_list(options, stdout);
        }
        return flushed(stdout, stderr) ? JUDGE_PASSED : JUDGE_USAGE;
    }
    if (!options.write_dir.empty()) {
        std::vector<PlannedRun> plan;
        if (!plan_runs(options, plan, error)) {
            std::fprintf(stderr, "factref-judge: %s\n", error.c_str());
            return JUDGE_USAGE;
        }
        int status = write_test_set(options, plan, stdout, stderr);
        return flushed(stdout, stderr) ? status : JUDGE_USAGE;
    }
    int status = run_judge(options, stdout, stderr);
    if (g_signal != 0) die_by_signal(g_signal);
    return status;
}
