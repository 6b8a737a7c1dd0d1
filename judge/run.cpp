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
#include "proc/sandbox.hpp"

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int) {
    g_interrupted = 1;
    kill_running_children();
    kill_worker_instances();
}

// The workers, and the one of this thread; none with a fake run function.
WorkerPool* g_workers = nullptr;
thread_local int t_worker = -1;

bool interrupted() { return g_interrupted != 0; }

ChildResult run_one(const JudgeOptions& options, const ChildInvocation& invocation) {
    if (g_workers != nullptr) return run_on_worker(*g_workers, t_worker, invocation);
    if (options.shared != nullptr) return options.shared->run(options.shared->context, invocation);
    return options.run(invocation);
}

// The runner (in a launcher) notices that a child has ended when its poll
// wakes; without a handler SIGCHLD would not wake it, and a fast child would
// wait out the runner's next look. The handler does nothing: the interrupted
// poll is the point. SA_RESTART keeps every other call going as before.
extern "C" void on_child_ended(int) {}

constexpr double DEFAULT_TIME_LIMIT = 10;
constexpr double TIME_LIMIT_FACTOR = 20;
constexpr std::size_t OUTPUT_LIMIT_FACTOR = 4;
constexpr std::size_t OUTPUT_LIMIT_FLOOR = std::size_t{1} << 20;
constexpr int SHOWN_FAILURES_PER_FAMILY = 10;
constexpr int SHRINK_RUNS = 40;
constexpr std::size_t INLINE_INPUT_LIMIT = 200;  // escaped bytes shown in the report

struct Setup {
    const JudgeOptions* options;
    std::string path;               // the program file, found on PATH when given without a slash
    std::vector<std::string> argv;  // PROGRAM and its arguments, file names made absolute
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

Limits limits_for(const JudgeOptions& options, const Expected& expected) {
    Limits limits;
    limits.time_seconds = options.timeout_seconds > 0
                              ? options.timeout_seconds
                              : std::max(DEFAULT_TIME_LIMIT, TIME_LIMIT_FACTOR * expected.seconds);
    limits.memory_bytes = static_cast<std::size_t>(options.memory_mib) << 20;
    limits.output_bytes =
        std::max(OUTPUT_LIMIT_FLOOR, OUTPUT_LIMIT_FACTOR * (expected.out.size() + expected.err.size()));
    limits.ignore_stderr = options.ignore_stderr;
    return limits;
}

bool write_whole_file(const std::string& path, const std::string& data) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    return std::fclose(file) == 0 && ok;
}

// Runs the program on input (trial.expected already holds its expected result).
void run_program(const Setup& setup, const std::string& input, Trial& trial) {
    trial.limits = limits_for(*setup.options, trial.expected);
    ChildInvocation invocation;
    invocation.path = setup.path;
    invocation.argv = setup.argv;
    invocation.stdin_mode = ChildStdin::MEMORY;
    invocation.stdin_bytes = input;
    invocation.stdout_mode = ChildStdout::PIPE;
    invocation.time_limit_seconds = trial.limits.time_seconds;
    invocation.memory_limit_bytes = trial.limits.memory_bytes;
    invocation.process_limit = DEFAULT_PROCESS_LIMIT;
    invocation.output_limit_bytes = trial.limits.output_bytes;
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

// ---------------------------------------------------------------------------
// Shrinking and the report of one failure

// A shrunk input must fail with the same verdict, and keep the expected exit
// status: a well-formed instance stays well-formed, a malformed one malformed.
struct ShrinkContext {
    const Setup* setup;
    Verdict verdict;
    int expected_status;
};

bool fails_alike(void* context, const std::string& input) {
    auto& shrink = *static_cast<ShrinkContext*>(context);
    if (interrupted()) return false;
    Trial trial;
    expect_for(*shrink.setup->options, input, trial.expected);
    if (trial.expected.status != shrink.expected_status) return false;
    run_program(*shrink.setup, input, trial);
    return trial.verdict == shrink.verdict;
}

bool shrinkable(Verdict verdict) {
    return verdict == Verdict::WRONG_OUTPUT || verdict == Verdict::WRONG_STATUS ||
           verdict == Verdict::WRONG_STDERR || verdict == Verdict::CRASH;
}

std::size_t answered_numbers(const std::string& expected_out) {
    return static_cast<std::size_t>(std::count(expected_out.begin(), expected_out.end(), '\n')) / 2;
}

// The smallest input found that fails like the original one.
std::string shrink_input(const Setup& setup, const Instance& instance, const Trial& original) {
    Variant variant = setup.options->variant;
    std::vector<std::string> items = split_items(variant, instance.input);
    ShrinkContext context{&setup, original.verdict, original.expected.status};
    std::vector<std::string> cut;
    if (original.verdict == Verdict::WRONG_OUTPUT &&
        cut_after_answer(variant, items, answered_numbers(original.expected.out),
                         first_differing_line(original.expected.out, original.result.out), cut) &&
        cut.size() <= items.size() && fails_alike(&context, join_items(cut))) {
        items = cut;
    }
    drop_items(items, fails_alike, &context, SHRINK_RUNS);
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

std::string replay_command(const JudgeOptions& options, const PlannedRun& planned) {
    std::string command = "factref-judge";
    if (options.variant == Variant::BIG) command += " --big";
    if (options.ignore_stderr) command += " --ignore-stderr";
    if (const TestCase* test_case = planned_case(planned)) {
        std::string handle = "--replay=";
        handle += planned.test_dir->path;
        handle += '/';
        handle += test_case->name;
        command += ' ';
        command += shell_quoted(handle);
    } else {
        command += " --replay=";
        command += planned.family->name;
        command += ':';
        command += std::to_string(planned.seed);
    }
    command += " --";
    for (const std::string& word : options.program) {
        command += ' ';
        command += shell_quoted(word);
    }
    return command;
}

std::string count_text(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The input shown inline when short, else saved to a file in the current
// directory or options.save_inputs_dir.
std::string input_text(const JudgeOptions& options, const PlannedRun& planned, const std::string& input) {
    std::string escaped = escape_text(input);
    if (escaped.size() <= INLINE_INPUT_LIMIT) {
        escaped.insert(escaped.begin(), '"');
        escaped.push_back('"');
        return escaped;
    }
    const TestCase* test_case = planned_case(planned);
    std::string file = "factref-judge-" + planned_family_name(planned) + "-" +
                       (test_case != nullptr ? test_case->name : std::to_string(planned.seed)) + ".in";
    std::replace(file.begin(), file.end(), '/', '-');
    if (!options.save_inputs_dir.empty()) file = options.save_inputs_dir + "/" + file;
    if (!write_whole_file(file, input))
        return "(" + count_text(input.size(), "byte", "bytes") + "; cannot save it)";
    return "saved in " + file + " (" + count_text(input.size(), "byte", "bytes") + ")";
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

// Fills in the full report of a failure: runs it again, shrinks it and
// finds its first differences.
void report_failure(const Setup& setup, const PlannedRun& planned, InstanceRecord& record) {
    const JudgeOptions& options = *setup.options;
    Instance instance;
    Trial original;
    std::string error;
    if (!prepare(options, planned, instance, original.expected, error)) return;
    std::string shown_input = instance.input;
    if (shrinkable(record.verdict) && !interrupted()) {
        run_program(setup, instance.input, original);
        if (original.verdict == Verdict::PASSED) {
            record.differences = "    (it passed when run again)\n";
        } else {
            Trial confirmed;
            std::string shrunk = shrink_input(setup, instance, original);
            expect_for(options, shrunk, confirmed.expected);
            run_program(setup, shrunk, confirmed);
            const Trial* shown = &original;
            if (shrunk != instance.input && confirmed.verdict == original.verdict) {
                shown_input = shrunk;
                shown = &confirmed;
                bool big = options.variant == Variant::BIG;
                record.shrink_note = "  (shrunk from " +
                                     count_text(split_items(options.variant, instance.input).size(),
                                                big ? "line" : "token", big ? "lines" : "tokens") +
                                     " to " + std::to_string(split_items(options.variant, shrunk).size()) +
                                     ")";
            }
            record.differences = differences_text(*shown);
        }
    }
    record.shown_input = input_text(options, planned, shown_input);
}

// ---------------------------------------------------------------------------
// The pool of workers

struct Pool {
    const Setup* setup;
    const std::vector<PlannedRun>* plan;
    std::vector<Slot>* slots;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> failed{0};
    WorkerPool workers;             // one per thread; none with a fake run function
    std::FILE* progress = nullptr;  // standard error when it is a terminal
    bool on_main_thread = false;    // one worker, run by the caller of run_pool
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point shown;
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
    auto now = std::chrono::steady_clock::now();
    if (now - pool.shown < std::chrono::milliseconds(100)) return;
    pool.shown = now;
    show_progress(pool.progress, pool, std::chrono::duration<double>(now - pool.start).count(), false);
}

void run_instances(Pool& pool, int) {
    const JudgeOptions& options = *pool.setup->options;
    Instance instance;
    Trial trial;
    for (;;) {
        std::size_t i = pool.next++;
        if (i >= pool.plan->size() || interrupted()) break;
        std::string error;
        bool prepared = prepare(options, (*pool.plan)[i], instance, trial.expected, error);
        if (prepared) run_program(*pool.setup, instance.input, trial);
        if (interrupted()) break;  // a run ended by the interrupt proves nothing
        const PlannedRun& planned = (*pool.plan)[i];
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
        record.verdict = trial.verdict;
        record.cpu_seconds = trial.result.cpu_seconds;
        record.wall_seconds = trial.result.wall_seconds;
        record.peak_memory_bytes = trial.result.peak_memory_bytes;
        record.reference_seconds = trial.expected.seconds;
        record.replay = replay_command(options, planned);
        if (trial.verdict != Verdict::PASSED) {
            record.detail = prepared ? verdict_line(trial.verdict, trial.expected, trial.result, trial.limits)
                                     : "could not start: " + error;
            ++pool.failed;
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
    auto start = std::chrono::steady_clock::now();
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
            if (interrupted()) {
                kill_running_children();
                kill_worker_instances();
            }
            double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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

void install_signal_handlers(bool install) {
    struct sigaction action {};
    action.sa_handler = install ? on_interrupt : SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    sigaction(SIGQUIT, &action, nullptr);
    action.sa_handler = install ? on_child_ended : SIG_DFL;
    action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &action, nullptr);
    // A worker that is gone must not end the judge: its pipe reports EPIPE.
    action.sa_handler = install ? SIG_IGN : SIG_DFL;
    action.sa_flags = 0;
    sigaction(SIGPIPE, &action, nullptr);
}

int worker_count(const JudgeOptions& options, std::size_t runs) {
    int jobs = options.jobs > 0 ? options.jobs : static_cast<int>(std::thread::hardware_concurrency());
    jobs = std::clamp(jobs, 1, options.jobs > 0 ? 1024 : 256);  // a worker each: two descriptors
    if (static_cast<std::size_t>(jobs) > runs) jobs = static_cast<int>(std::max<std::size_t>(runs, 1));
    return jobs;
}

// The failures reported in full, in plan order: the first ones of each family.
std::vector<std::size_t> select_detailed(const std::vector<PlannedRun>& plan, std::vector<Slot>& slots) {
    std::vector<std::size_t> detailed;
    std::string family;
    int shown = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (i == 0 || planned_family_name(plan[i]) != family) {
            family = planned_family_name(plan[i]);
            shown = 0;
        }
        if (!slots[i].done || slots[i].record.verdict == Verdict::PASSED) continue;
        if (shown++ < SHOWN_FAILURES_PER_FAMILY) {
            slots[i].record.detailed = true;
            detailed.push_back(i);
        }
    }
    return detailed;
}

// The records of the instances that ran, with the totals of every planned family.
RunRecord make_run_record(const JudgeOptions& options, const std::vector<PlannedRun>& plan,
                          std::vector<Slot>& slots) {
    RunRecord run;
    run.program = options.program;
    run.variant = options.variant;
    run.judge_version = FACTREF_JUDGE_VERSION;
    run.planned = plan.size();
    run.shown_per_family = SHOWN_FAILURES_PER_FAMILY;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].test_dir != nullptr && (i == 0 || plan[i].test_dir != plan[i - 1].test_dir))
            run.notices.push_back(layout_line(*plan[i].test_dir, options.variant));
        if (run.families.empty() || run.families.back().name != planned_family_name(plan[i])) {
            run.families.push_back(FamilyRecord{});
            run.families.back().name = planned_family_name(plan[i]);
        }
        if (!slots[i].done) continue;
        FamilyRecord& family = run.families.back();
        const InstanceRecord& record = slots[i].record;
        ++family.instances;
        ++family.by_verdict[static_cast<int>(record.verdict)];
        family.program_seconds += record.wall_seconds;
        family.reference_seconds += record.reference_seconds;
        run.results.push_back(std::move(slots[i].record));
    }
    std::size_t not_started = 0;
    for (const InstanceRecord& record : run.results) not_started += record.verdict == Verdict::NOT_STARTED;
    if (interrupted()) {
        run.ending = RunEnding::INTERRUPTED;
    } else if (!run.results.empty() && not_started == run.results.size()) {
        run.ending = RunEnding::NOT_STARTED;
    }
    return run;
}

// The exit status; the reason on err when the program never started.
int final_status(const JudgeOptions& options, const RunRecord& run, std::FILE* err) {
    switch (run.ending) {
        case RunEnding::INTERRUPTED: return JUDGE_INTERRUPTED;
        case RunEnding::NOT_STARTED: {
            const std::string& why = run.results[0].detail;  // "could not start: REASON"
            std::fprintf(err, "factref-judge: cannot start '%s': %s\n", options.program[0].c_str(),
                         why.substr(why.find(": ") + 2).c_str());
            return JUDGE_USAGE;
        }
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
    return settings;
}

// The reports the options ask for: the one without a FILE (else the text
// report) on out, then each file, unless the run was interrupted: a report
// file always holds a whole run.
int write_reports(const JudgeOptions& options, const RunRecord& run, std::FILE* out, std::FILE* err) {
    ReportFormat on_stdout = ReportFormat::TEXT;
    for (const ReportRequest& report : options.reports) {
        if (report.file.empty()) on_stdout = report.format;
    }
    write_report(on_stdout, run, out);
    std::fflush(out);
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
    Setup setup{&options, "", options.program};
    if (!plan_runs(options, plan, error) || !find_program(options.program[0], setup.path, error))
        return false;
    Pool pool;
    std::vector<Slot> slots(plan.size());
    pool.setup = &setup;
    pool.plan = &plan;
    pool.slots = &slots;
    int jobs = worker_count(options, plan.size());
    bool own_signals = options.shared == nullptr;  // else the grading's workers run the instances
    if (own_signals) {
        g_interrupted = 0;
        install_signal_handlers(true);
    }
    SandboxState sandbox;
    if (own_signals && options.run == run_child) {
        if (!start_workers(jobs, sandbox_settings(options, setup), pool.workers, sandbox, error)) {
            install_signal_handlers(false);
            return false;
        }
        g_workers = &pool.workers;
        if (options.sandbox != SandboxMode::OFF) run.sandbox_notice = sandbox_notice(sandbox);
    }
    run_pool(pool, jobs, progress, run_instances);

    std::vector<std::size_t> detailed = select_detailed(plan, slots);
    if (!interrupted()) {
        run_pool(pool, worker_count(options, detailed.size()), progress,
                 [&detailed](Pool& p, int worker) { report_failures(p, detailed, worker); });
    }
    g_workers = nullptr;
    stop_workers(pool.workers);
    if (own_signals) install_signal_handlers(false);
    const std::string notice = run.sandbox_notice;
    run = make_run_record(options, plan, slots);
    run.sandbox_notice = notice;
    return true;
}

void interrupt_judging() { g_interrupted = 1; }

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
    JudgeOptions options;
    std::string error;
    if (!parse_judge_options(argc, argv, options, error)) {
        std::fprintf(stderr, "factref-judge: %s\n", error.c_str());
        return JUDGE_USAGE;
    }
    if (options.help) {
        write_judge_help(stdout);
        return JUDGE_PASSED;
    }
    if (options.list) {
        write_family_list(options, stdout);
        return JUDGE_PASSED;
    }
    if (!options.write_dir.empty()) {
        std::vector<PlannedRun> plan;
        if (!plan_runs(options, plan, error)) {
            std::fprintf(stderr, "factref-judge: %s\n", error.c_str());
            return JUDGE_USAGE;
        }
        return write_test_set(options, plan, stdout, stderr);
    }
    return run_judge(options, stdout, stderr);
}
