// The end of a run: its record, the reports and the exit status.
#include <cerrno>
#include <cstring>

#include "judge/engine.hpp"
#include "judge/visible.hpp"

namespace {

// Tracks three separate maxima, each with the label of its own instance. An empty label means
// nothing is noted yet, so the first instance is taken even when it measured 0. The comparison is
// strict, so on a tie the earlier instance in plan order stays.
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

}  // namespace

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
        // Compares addresses with the previous entry only, giving one layout line per directory as
        // long as a directory's cases stand together in the plan.
        if (plan[i].test_dir != nullptr && (i == 0 || plan[i].test_dir != plan[i - 1].test_dir))
            run.notices.push_back(layout_line(*plan[i].test_dir, options.variant));
        // Done before the check for a finished slot, so a family none of whose instances ran still
        // gets its row. Only the last family is compared, so the plan must keep a family's runs
        // together. The limit shown is that of the family's first planned run.
        if (run.families.empty() || run.families.back().name != planned_family_name(plan[i])) {
            run.families.push_back(FamilyRecord{});
            run.families.back().name = planned_family_name(plan[i]);
            run.families.back().cpu_limit_seconds = cpu_limit_for(options, plan[i]);
        }
        // With a maximum of 2 and results fail, pass, fail, pass, fail, the record ends at the
        // third. The loop goes on rather than breaking, because later families still need their
        // rows.
        if (!slots[i].done || (stopped && failures >= run.max_failures)) continue;
        FamilyRecord& family = run.families.back();
        const InstanceRecord& record = slots[i].record;
        ++family.instances;
        ++family.by_verdict[static_cast<int>(record.verdict)];
        family.program_seconds += record.wall_seconds;
        family.reference_seconds += record.reference_seconds;
        failures += record.verdict != Verdict::PASSED;
        // Must come before the move below, since record refers to the slot that is emptied there.
        // After this function the slots no longer hold usable records.
        note_largest(record, run);
        run.results.push_back(std::move(slots[i].record));
    }
    std::size_t not_started = 0;
    // The program counts as not started only if this holds for every recorded instance; a single
    // one that ran makes it an ordinary run.
    for (const InstanceRecord& record : run.results) not_started += record.verdict == Verdict::NOT_STARTED;
    if (interrupted()) {
        run.ending = RunEnding::INTERRUPTED;
        run.signal = interrupting_signal();
    } else if (!run.results.empty() && not_started == run.results.size()) {
        run.ending = RunEnding::NOT_STARTED;
    } else if (stopped && run.results.size() < plan.size()) {
        // If the failure that reached the maximum was the last planned run, nothing was left out
        // and the run does not count as stopped.
        run.ending = RunEnding::STOPPED;
    }
    return run;
}

namespace {

// The exit status; the reason on err when the program never started.
int final_status(const JudgeOptions& options, const RunRecord& run, std::FILE* err) {
    // An interrupt follows the shell's convention: SIGINT, number 2, gives 130.
    switch (run.ending) {
        case RunEnding::INTERRUPTED: return 128 + run.signal;
        case RunEnding::NOT_STARTED: {
            // There is a first result here: make_run_record sets this ending only when results
            // exist, and run_judge returns before the reports when judge_program set it through
            // cannot_start.
            const std::string& why = run.results[0].detail;  // "could not start: REASON"
            std::fprintf(err, "factref-judge: cannot start '%s': %s\n",
                         visible_text(options.program[0]).c_str(),
                         visible_text(why.substr(why.find(": ") + 2)).c_str());
            return JUDGE_USAGE;
        }
        case RunEnding::STOPPED:
        case RunEnding::FINISHED: break;
    }
    return run.failed() == 0 ? JUDGE_PASSED : JUDGE_FAILED;
}

}  // namespace

bool flushed(std::FILE* out, std::FILE* err) {
    // ferror may report a write that failed earlier while this flush succeeds and leaves errno
    // alone. Zeroing it first keeps an unrelated old value out of the message, and EIO stands in
    // when no reason is known.
    errno = 0;
    bool failed = std::fflush(out) != 0 || std::ferror(out) != 0;
    if (!failed) return true;
    int error = errno != 0 ? errno : EIO;
    std::fprintf(err, "factref-judge: cannot write to standard output: %s\n", std::strerror(error));
    return false;
}

// Standard output comes first, and if it cannot be written no report file is attempted. An
// interrupted run writes no report files either. One file that fails does not hold back the
// others, but it turns the status into JUDGE_USAGE whatever the verdicts were.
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
        std::fprintf(err, "factref-judge: %s\n", visible_text(error).c_str());
        status = JUDGE_USAGE;
    }
    return status;
}
