// The pool of threads, one per worker, that takes the planned instances in
// turn (longest first), then the failures to report in full.
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <thread>

#include "judge/engine.hpp"
#include "judge/report/text.hpp"

namespace {

// Instances that must all fail to start before the run stops as one that
// cannot start (fewer when fewer are planned).
constexpr std::size_t START_CHECK_INSTANCES = 4;

void mark_running(Pool& pool, int worker, std::size_t index) {
    std::lock_guard<std::mutex> lock(pool.running_mutex);
    pool.running[static_cast<std::size_t>(worker)] = {index, Clock::now()};
}

void mark_idle(Pool& pool, int worker) {
    std::lock_guard<std::mutex> lock(pool.running_mutex);
    pool.running[static_cast<std::size_t>(worker)] = {NOTHING_RUNNING, Clock::time_point{}};
}

// The first instances to end decide whether the program starts at all: when
// each of them failed to start, the run stops with that one line.
void check_start(Pool& pool, const std::string& cannot_start) {
    Setup& setup = *pool.setup;
    std::lock_guard<std::mutex> lock(pool.start_mutex);
    std::size_t needed = std::min(START_CHECK_INSTANCES, pool.plan->size());
    if (pool.start_checked >= needed) return;
    ++pool.start_checked;
    if (cannot_start.empty()) pool.started_once = true;
    if (pool.start_line.empty()) pool.start_line = cannot_start;
    if (pool.start_checked == needed && !pool.started_once) {
        setup.cannot_start = pool.start_line;
        setup.stop = true;
    }
}

// The first failure, on a terminal: reported in full (run again, shrunk) at
// once, by the worker that found it, and shown above the progress line. Its
// full report is kept for the end, where it is used when the failure is one
// of those reported in full.
void report_early(Pool& pool, int worker, std::size_t index) {
    if (pool.progress == nullptr || pool.early_taken.exchange(true)) return;
    Setup& setup = *pool.setup;
    Slot& slot = (*pool.slots)[index];
    InstanceRecord early = slot.record;
    setup.shrink_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(SHRINK_BUDGET_SECONDS));
    mark_running(pool, worker, index);
    report_failure(setup, (*pool.plan)[index], early);
    mark_idle(pool, worker);
    if (interrupted()) return;
    std::lock_guard<std::mutex> lock(pool.mutex);
    std::fputs("\r\033[K", pool.progress);
    write_full_failure(early, pool.progress);
    std::fputs("(the first failure; the whole report follows when the run ends)\n\n", pool.progress);
    std::fflush(pool.progress);
    slot.early = std::make_unique<InstanceRecord>(std::move(early));
}

void run_instances(Pool& pool, int worker) {
    Setup& setup = *pool.setup;
    const JudgeOptions& options = *setup.options;
    Instance instance;
    Trial trial;
    for (;;) {
        if (interrupted() || setup.stop) break;
        std::size_t k = pool.next++;
        if (k >= pool.order.size()) break;
        std::size_t i = pool.order[k];
        const PlannedRun& planned = (*pool.plan)[i];
        std::string error;
        mark_running(pool, worker, i);
        bool prepared = prepare(options, planned, instance, trial.expected, error);
        if (prepared) run_program(setup, planned, instance.input, trial);
        mark_idle(pool, worker);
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
        fill_record(trial, instance.input, options.variant, record);
        if (!prepared) record.detail = "could not start: " + error;
        std::string cannot_start = prepared ? cannot_start_line(setup, trial.result) : std::string();
        check_start(pool, cannot_start);
        bool failed = trial.verdict != Verdict::PASSED;
        if (failed) {
            ++pool.failed;
            std::size_t failures = ++setup.failures;
            if (options.max_failures > 0 && failures >= static_cast<std::size_t>(options.max_failures))
                setup.stop = true;
        }
        slot.done = true;
        ++pool.done;
        if (failed && prepared && cannot_start.empty() && !setup.stop) report_early(pool, worker, i);
    }
}

void report_failures(Pool& pool, const std::vector<std::size_t>& failures, int worker) {
    for (;;) {
        std::size_t k = pool.next++;
        if (k >= failures.size() || interrupted()) break;
        std::size_t i = failures[k];
        Slot& slot = (*pool.slots)[i];
        mark_running(pool, worker, i);
        if (slot.early != nullptr) {
            bool detailed = slot.record.detailed;
            slot.record = *slot.early;
            slot.record.detailed = detailed;
        } else {
            report_failure(*pool.setup, (*pool.plan)[i], slot.record);
        }
        mark_idle(pool, worker);
    }
}

// Shows the progress line every tenth of a second until the job ends; the
// caller holds pool.mutex.
void show_progress_until_done(Pool& pool, std::unique_lock<std::mutex>& lock) {
    while (pool.workers_left > 0) {
        pool.finished.wait_for(lock, std::chrono::milliseconds(interrupted() ? 20 : 100));
        if (interrupted()) kill_worker_instances();
        double elapsed = std::chrono::duration<double>(Clock::now() - pool.start).count();
        if (pool.progress != nullptr && pool.workers_left > 0)
            show_progress(pool.progress, pool, elapsed, false);
    }
}

// Runs job(pool, worker) on `jobs` threads; shows progress on a terminal and
// ends the children's groups again while an interrupt winds the workers down.
template <typename Job>
void run_pool(Pool& pool, int jobs, std::FILE* err, Job job) {
    bool terminal = err != nullptr && isatty(fileno(err)) != 0;
    pool.next = 0;
    pool.progress = terminal ? err : nullptr;
    pool.start = Clock::now();
    pool.running.assign(static_cast<std::size_t>(jobs), RunningInstance{});
    pool.workers_left = jobs;
    auto work = [&pool, &job](int w) {
        set_thread_worker(w);
        job(pool, w);
        std::lock_guard<std::mutex> lock(pool.mutex);
        --pool.workers_left;
        pool.finished.notify_all();
    };
    if (jobs == 1 && !terminal) {
        // One worker runs here: a process with one thread starts a child
        // fastest. On a terminal a thread shows the progress meanwhile.
        work(0);
        return;
    }
    std::vector<std::thread> threads;
    if (jobs == 1) {
        threads.emplace_back([&pool] {
            std::unique_lock<std::mutex> lock(pool.mutex);
            show_progress_until_done(pool, lock);
        });
        work(0);
    } else {
        for (int w = 0; w < jobs; ++w) threads.emplace_back(work, w);
        std::unique_lock<std::mutex> lock(pool.mutex);
        show_progress_until_done(pool, lock);
    }
    for (std::thread& thread : threads) thread.join();
    if (terminal) show_progress(err, pool, 0, true);
}

}  // namespace

std::vector<std::size_t> longest_first(const JudgeOptions& options, const std::vector<PlannedRun>& plan) {
    std::vector<std::size_t> order(plan.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return cpu_limit_for(options, plan[a]) > cpu_limit_for(options, plan[b]);
    });
    return order;
}

void run_all_instances(Pool& pool, int jobs, std::FILE* progress) {
    run_pool(pool, jobs, progress, run_instances);
}

void report_all_failures(Pool& pool, int jobs, std::FILE* progress,
                         const std::vector<std::size_t>& failures) {
    run_pool(pool, jobs, progress,
             [&failures](Pool& p, int worker) { report_failures(p, failures, worker); });
}
