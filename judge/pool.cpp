// The pool of threads, one per worker, that takes the planned instances in
// turn, then the failures to report in full.
#include <thread>

#include "judge/engine.hpp"

namespace {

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
        fill_record(trial, instance.input, options.variant, record);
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
        set_thread_worker(0);
        job(pool, 0);
        pool.on_main_thread = false;
        if (terminal) show_progress(err, pool, 0, true);
        return;
    }
    pool.workers_left = jobs;
    std::vector<std::thread> threads;
    for (int w = 0; w < jobs; ++w) {
        threads.emplace_back([&pool, &job, w] {
            set_thread_worker(w);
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

}  // namespace

void run_all_instances(Pool& pool, int jobs, std::FILE* progress) {
    run_pool(pool, jobs, progress, run_instances);
}

void report_all_failures(Pool& pool, int jobs, std::FILE* progress,
                         const std::vector<std::size_t>& failures) {
    run_pool(pool, jobs, progress,
             [&failures](Pool& p, int worker) { report_failures(p, failures, worker); });
}
