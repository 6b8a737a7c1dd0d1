// A judge run from start to end: the program found, the workers started,
// the instances run, the failures reported, the record made; and the
// program's main.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "judge/engine.hpp"
#include "judge/visible.hpp"
#include "proc/files.hpp"
#include "proc/processors.hpp"

namespace {

// The program file: PROGRAM itself when it names a path, else the first of
// that name on PATH.
bool find_program(const std::string& name, std::string& path, std::string& error) {
    path = find_in_path(name);
    if (!path.empty()) return true;
    if (name.find('/') == std::string::npos) {
        error = "cannot start '" + name + "': no such program in PATH";
    } else {
        // errno is read only after access has failed, so the message gives that failure's reason.
        // A file that exists but was not accepted gets the fixed wording instead.
        error = "cannot start '" + name +
                "': " + (access(name.c_str(), F_OK) != 0 ? std::strerror(errno) : "not an executable file");
    }
    return false;
}

// A positive options.jobs is taken as asked; otherwise the usable processors are shared out by the
// processors each instance may use, so 8 processors at 3 per instance give 2 workers. The result
// is at least 1 and, beyond that, no more than there are runs. judge_program calls this again with
// the number of failures to report in detail.
int worker_count(const JudgeOptions& options, std::size_t runs) {
    int jobs = options.jobs > 0 ? options.jobs : std::max(1, usable_processors() / std::max(1, options.cpus));
    jobs = std::clamp(jobs, 1, options.jobs > 0 ? 1024 : 256);  // a worker each: two descriptors
    // The inner max keeps one worker when there are no runs at all.
    if (static_cast<std::size_t>(jobs) > runs) jobs = static_cast<int>(std::max<std::size_t>(runs, 1));
    return jobs;
}

// The program runs in a scratch directory: its file and the files its
// arguments name are given by absolute paths and stay visible.
SandboxSettings sandbox_settings(const JudgeOptions& options, Setup& setup) {
    SandboxSettings settings;
    settings.mode = options.sandbox;
    settings.accounting = options.accounting;
    settings.cpus = options.cpus;
    settings.hidden_paths = sandbox_hidden_paths(options);
    char cwd[4096];
    const std::string here = getcwd(cwd, sizeof cwd) != nullptr ? cwd : ".";
    // Only puts the current directory in front: "./sol" in /work becomes "/work/./sol", with dots
    // and symbolic links left as they are.
    auto absolute = [&here](const std::string& path) { return path[0] == '/' ? path : here + "/" + path; };
    // Written back into setup, not just into the settings: run_program copies setup.path and
    // setup.argv into every invocation, so this has to happen before the first instance runs.
    setup.path = absolute(setup.path);
    settings.visible_paths = {setup.path, setup.path.substr(0, setup.path.rfind('/'))};
    // Starts at 1, so argv[0] stays as the user typed it.
    for (std::size_t i = 1; i < setup.argv.size(); ++i) {
        std::string& arg = setup.argv[i];
        struct stat info {};
        // Options and words that name no existing file pass through unchanged. Any other argument
        // counts as a path, even if the program means it as a plain value: "data.txt" in /work
        // becomes "/work/data.txt" when that file exists.
        if (arg.empty() || arg[0] == '-' || stat(arg.c_str(), &info) != 0) continue;
        arg = absolute(arg);
        settings.visible_paths.push_back(arg);
        // A file brings its directory into view as well; a directory argument is already enough by
        // itself.
        if (!S_ISDIR(info.st_mode)) settings.visible_paths.push_back(arg.substr(0, arg.rfind('/')));
    }
    for (const std::string& path : options.visible) settings.visible_paths.push_back(absolute(path));
    return settings;
}

}  // namespace

// Returns false only when the run cannot begin: a bad plan, no program, no directory for saved
// inputs, or no workers. Failed instances, an interrupt and a program that turns out not to start
// all return true and are described in run, so callers must look there too.
bool judge_program(const JudgeOptions& options, std::FILE* progress, RunRecord& run, std::string& error) {
    std::vector<PlannedRun> plan;
    Setup setup;
    setup.options = &options;
    setup.argv = options.program;
    if (!plan_runs(options, plan, error) || !find_program(options.program[0], setup.path, error))
        return false;
    // A directory left by an earlier run is used again; missing parent directories are not
    // created.
    if (!options.save_inputs_dir.empty() && mkdir(options.save_inputs_dir.c_str(), 0777) != 0 &&
        errno != EEXIST) {
        error = "cannot make the directory '" + options.save_inputs_dir + "': " + std::strerror(errno);
        return false;
    }
    setup.save_dir = options.save_inputs_dir;
    Pool pool;
    // One slot per planned run under the same index, which is how make_run_record pairs them. The
    // pool holds plain pointers to setup, plan and slots, so these locals must outlive all work
    // done through it.
    std::vector<Slot> slots(plan.size());
    pool.setup = &setup;
    pool.plan = &plan;
    pool.slots = &slots;
    // This sets only the order of work. The record is built by walking the plan, so reports keep
    // plan order.
    pool.order = longest_first(options, plan);
    int jobs = worker_count(options, plan.size());
    // A caller that judges several programs at once keeps the signals.
    bool own_signals = options.shared == nullptr;
    SignalActions saved;
    if (own_signals) {
        // Cleared before the handlers go in: a signal left from an earlier run in this process
        // would end this one at once, and clearing afterwards could lose a signal that has just
        // arrived.
        clear_interrupt();
        install_signal_handlers(saved, on_interrupt);
    }
    SandboxState sandbox;
    // With a substitute run function or a sharing caller no workers are started here, and run_one
    // takes one of its other two routes.
    bool own_workers = own_signals && options.run == run_child;
    if (own_workers) {
        if (!start_workers(jobs, sandbox_settings(options, setup), pool.workers, sandbox, error)) {
            restore_signal_handlers(saved);
            return false;
        }
        use_workers(&pool.workers);
        // cannot_start_line needs this to tell a path hidden by the sandbox from one that does not
        // exist.
        setup.sandboxed = sandbox.isolated;
    } else if (options.shared != nullptr) {
        setup.sandboxed = options.shared->sandboxed;
    }
    run_all_instances(pool, jobs, progress);

    // --max-failures stops a run; a program that cannot start ends it.
    bool stopped = setup.stop && setup.cannot_start.empty();
    std::vector<std::size_t> detailed = select_detailed(options, plan, slots, stopped);
    if (!interrupted() && setup.cannot_start.empty()) {
        // The clock starts only now, so time spent running the instances does not use up the
        // shrinking budget. There is one deadline for the whole reporting step, not one per
        // failure.
        setup.shrink_deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(SHRINK_BUDGET_SECONDS));
        // With 8 jobs and 3 failures to detail, 3 threads are enough. This must come before
        // make_run_record, which moves the records out of the slots.
        report_all_failures(pool, std::min(jobs, worker_count(options, detailed.size())), progress, detailed);
    }
    // The global pointer refers to the local pool, so it is dropped before the workers stop and
    // the pool goes away.
    use_workers(nullptr);
    stop_workers(pool.workers);
    // Comes after the workers have stopped, so that an interrupt until then still goes through
    // on_interrupt.
    if (own_signals) restore_signal_handlers(saved);
    run = make_run_record(options, plan, slots, stopped);
    // Overrides the ending that make_run_record chose from the verdicts, except that an interrupt
    // takes precedence.
    if (!setup.cannot_start.empty() && !interrupted()) {
        run.ending = RunEnding::NOT_STARTED;
        run.cannot_start = setup.cannot_start;
    }
    if (own_workers && options.sandbox != SandboxMode::OFF) run.sandbox_notice = sandbox_notice(sandbox);
    if (own_workers) run.accounting = sandbox.isolated ? sandbox.measurement : "";
    return true;
}

int run_judge(const JudgeOptions& options, std::FILE* out, std::FILE* err) {
    RunRecord run;
    std::string error;
    // Report files are checked before anything runs, so that a long run is not lost to a bad file
    // name. A failed check leaves its message in error, which keeps judge_program below from being
    // called.
    for (const ReportRequest& report : options.reports) {
        if (!report.file.empty() && !check_report_file(report.file, error)) break;
    }
    if (!error.empty() || !judge_program(options, err, run, error)) {
        std::fprintf(err, "factref-judge: %s\n", visible_text(error).c_str());
        return JUDGE_USAGE;
    }
    if (!run.cannot_start.empty()) {
        // One line, as for a program that is not there: no report of the
        // instances that showed it.
        std::fprintf(err, "factref-judge: %s\n", visible_text(run.cannot_start).c_str());
        return JUDGE_USAGE;
    }
    if (!run.sandbox_notice.empty()) {
        // Before a text report; apart from any other format.
        bool text = true;
        // The last report without a file decides, and text is the default. write_reports chooses
        // the same way; the two must agree, or the notice would end up inside another format on
        // standard output.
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
        std::fprintf(stderr, "factref-judge: %s\n", visible_text(error).c_str());
        return JUDGE_USAGE;
    }
    for (const std::string& warning : options.warnings)
        std::fprintf(stderr, "factref-judge: %s\n", visible_text(warning).c_str());
    // When several are given, help wins over version and version over the list. Warnings have been
    // printed by then in every case.
    if (options.help || options.version || options.list) {
        if (options.help) {
            write_judge_help(stdout);
        } else if (options.version) {
            write_judge_version(stdout);
        } else {
            write_family_list(options, stdout);
        }
        // Output is buffered, so a failed write may show only at the flush; success is reported
        // only after it.
        return flushed(stdout, stderr) ? JUDGE_PASSED : JUDGE_USAGE;
    }
    if (!options.write_dir.empty()) {
        std::vector<PlannedRun> plan;
        if (!plan_runs(options, plan, error)) {
            std::fprintf(stderr, "factref-judge: %s\n", visible_text(error).c_str());
            return JUDGE_USAGE;
        }
        int status = write_test_set(options, plan, stdout, stderr);
        return flushed(stdout, stderr) ? status : JUDGE_USAGE;
    }
    int status = run_judge(options, stdout, stderr);
    // The standard output report has been flushed by now, which matters because death by a signal
    // flushes no stdio buffers. Dying by the same signal lets a calling shell see an interrupt
    // rather than an ordinary exit.
    if (interrupted()) die_by_signal(interrupting_signal());
    return status;
}
