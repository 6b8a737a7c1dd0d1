/*
 * Prints the run for a person: notices, failures, a table of families and one closing line.
 * write_text_report sets this order and chooses between write_full_failure, for records marked as
 * detailed, and the one-line write_brief_failure for the other failures. The summary and the
 * closing line then work from the run's own totals and its ending. write_full_failure needs
 * nothing but a record and a stream, so it can also be called by itself.
 */
#include "judge/report/text.hpp"

#include <string>

#include "judge/units.hpp"
#include "judge/visible.hpp"

// Every text of the record that a program, a file name or a teacher's test
// directory gave goes out through visible_text: nothing reaches the terminal raw.

namespace {

// One line of the record as it is shown.
std::string shown(const std::string& text) { return visible_text(text); }

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// A count of 1 takes the singular, anything else the plural: "1 byte", "0 bytes", "2 bytes".
std::string count_text(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// How far a run had got when a limit ended it.
std::string progress_text(const InstanceRecord& record) {
    if (record.output_bytes == 0) {
        return "no output had come when the limit ended it (output that a program holds in its "
               "buffer is lost)";
    }
    // With 3 answers written, 2 of them as expected, 5 numbers in the input and 40 bytes of
    // output, this reads "answers to 3 of 5 numbers written (2 as expected), 40 bytes of output
    // when the limit ended it".
    return "answers to " + std::to_string(record.answers_written) + " of " +
           count_text(record.numbers_in_input, "number", "numbers") + " written (" +
           std::to_string(record.answers_as_expected) + " as expected), " +
           count_text(record.output_bytes, "byte", "bytes") + " of output when the limit ended it";
}

}  // namespace

// Takes a passed record too: it gets a PASS line in place of FAIL and then the same details. Lines
// whose text is empty, such as the hint, are left out, while the replay and measured lines stand
// in every full entry.
void write_full_failure(const InstanceRecord& record, std::FILE* out) {
    std::string label = shown(instance_label(record));
    if (record.verdict == Verdict::PASSED) {
        std::fprintf(out, "PASS %s: passed\n", label.c_str());
    } else {
        std::fprintf(out, "FAIL %s: %s\n", label.c_str(), shown(record.detail).c_str());
    }
    if (record.shown_input.empty()) return;  // interrupted before the report was made
    std::fprintf(out, "  instance: %s\n", shown(record.description).c_str());
    // Nothing separates the input from the shrink note, so the note must start with its own blank.
    std::fprintf(out, "  input:    %s%s\n", shown(record.shown_input).c_str(),
                 shown(record.shrink_note).c_str());
    // Indented by 12 blanks, the width of "  input:    ", so that it continues the column of
    // values.
    if (!record.shrink_gave_up.empty())
        std::fprintf(out, "            %s\n", shown(record.shrink_gave_up).c_str());
    std::fprintf(out, "  replay:   %s\n", shown(record.replay).c_str());
    std::fprintf(out, "  measured: CPU %s of %g s, wall %s, peak memory %s\n",
                 seconds_text(record.cpu_seconds).c_str(), record.cpu_limit_seconds,
                 seconds_text(record.wall_seconds).c_str(), bytes_text(record.peak_memory_bytes).c_str());
    // The progress counters are used only when the record says that they are known.
    if (record.progress_known) std::fprintf(out, "  reached:  %s\n", progress_text(record).c_str());
    if (record.flaky) {
        std::fputs("  flaky:    passed when run again: the program does not fail the same way every time\n",
                   out);
    }
    if (!record.hint.empty()) std::fprintf(out, "  hint:     %s\n", shown(record.hint).c_str());
    // The differences are a block of several lines, so they do not go through shown, which is for
    // one line. No line feed is added after them. A flaky record leaves them out and has its
    // "flaky" line instead.
    if (!record.flaky) std::fputs(visible_text(record.differences, TextShape::BLOCK).c_str(), out);
}

namespace {

// shown_in_full is only quoted in the message; which failures get the short form is decided by the
// detailed flag, in write_text_report.
void write_brief_failure(const InstanceRecord& record, std::size_t shown_in_full, std::FILE* out) {
    std::fprintf(out, "FAIL %s: %s (not shown in full: only the first %zu failures are)\n",
                 shown(instance_label(record)).c_str(), shown(record.detail).c_str(), shown_in_full);
}

void write_totals_row(std::FILE* out, const std::string& name, const FamilyRecord& totals) {
    std::string failures;
    // Starts at 1, so the count of verdict 0 is left out; as a list of failures this relies on
    // PASSED having the value 0. Verdicts that did not occur are skipped, and a comma goes only
    // between two entries.
    for (int v = 1; v < VERDICT_COUNT; ++v) {
        if (totals.by_verdict[v] == 0) continue;
        if (!failures.empty()) failures += ", ";
        failures += std::to_string(totals.by_verdict[v]) + " " + verdict_name(static_cast<Verdict>(v));
    }
    // The column widths (10, 9, 7, 7, 10, 10) must match those of the heading in write_summary.
    // The two blanks before the failures are printed only when there are some, so a clean row has
    // no trailing blanks.
    std::fprintf(out, "%s %9zu %7zu %7zu %10.3f %10.3f%s%s\n", pad_right(shown(name), 10).c_str(),
                 totals.instances, totals.passed(), totals.failed(), totals.program_seconds,
                 totals.reference_seconds, failures.empty() ? "" : "  ", failures.c_str());
}

void write_summary(const RunRecord& run, std::FILE* out) {
    std::fprintf(out, "%-10s %9s %7s %7s %10s %10s  %s\n", "family", "instances", "passed", "failed",
                 "program s", "factref s", "failures");
    for (const FamilyRecord& family : run.families) write_totals_row(out, family.name, family);
    // With a single family the total would only repeat its row.
    if (run.families.size() > 1) write_totals_row(out, "all", all_families_total(run));
    // Without results there is no largest value to name, so the table ends the summary.
    if (run.results.empty()) return;
    std::fprintf(out, "largest: CPU %s (%s), wall %s (%s), peak memory %s (%s)\n",
                 seconds_text(run.largest_cpu_seconds).c_str(), shown(run.largest_cpu_at).c_str(),
                 seconds_text(run.largest_wall_seconds).c_str(), shown(run.largest_wall_at).c_str(),
                 bytes_text(run.largest_peak_memory_bytes).c_str(),
                 shown(run.largest_peak_memory_at).c_str());
    if (!run.accounting.empty()) std::fprintf(out, "measured by %s\n", run.accounting.c_str());
}

// Writes exactly one line for each ending. The early endings return from inside the switch; only a
// finished run goes on to the count of passes and failures.
void write_closing_line(const RunRecord& run, std::FILE* out) {
    switch (run.ending) {
        case RunEnding::INTERRUPTED:
            std::fprintf(out, "interrupted after %zu of %zu instances; %zu failed\n", run.instances(),
                         run.planned, run.failed());
            return;
        case RunEnding::NOT_STARTED: std::fputs("the program could not be started\n", out); return;
        case RunEnding::STOPPED:
            // The failures are counted in words, so a limit of 1 reads "stopped after 1 failing
            // instance".
            std::fprintf(out, "stopped after %s (--max-failures=%zu); %zu of %zu instances ran\n",
                         count_text(run.failed(), "failing instance", "failing instances").c_str(),
                         run.max_failures, run.instances(), run.planned);
            return;
        case RunEnding::FINISHED: break;
    }
    // A finished run of 12 reads "all 12 instances passed" or, with 2 failures, "2 of 12 instances
    // failed".
    if (run.failed() == 0) {
        if (run.instances() == 1) {
            std::fputs("1 instance passed\n", out);
        } else {
            std::fprintf(out, "all %zu instances passed\n", run.instances());
        }
    } else {
        std::fprintf(out, "%zu of %zu instances failed\n", run.failed(), run.instances());
    }
}

}  // namespace

void write_text_report(const RunRecord& run, std::FILE* out) {
    for (const std::string& notice : run.notices) std::fprintf(out, "%s\n", shown(notice).c_str());
    bool any_shown = false;
    // Two passes over the results put all detailed records before the brief lines, whatever their
    // order in the run; within each group the run's order stays.
    for (const InstanceRecord& record : run.results) {
        if (record.detailed) {
            any_shown = true;
            write_full_failure(record, out);
        }
    }
    for (const InstanceRecord& record : run.results) {
        // A passed record that is not detailed prints nothing and counts only in the table.
        if (record.verdict != Verdict::PASSED && !record.detailed) {
            any_shown = true;
            write_brief_failure(record, run.shown_in_full, out);
        }
    }
    // Sets the table apart from the records above it; notices alone bring no blank line.
    if (any_shown) std::fputc('\n', out);
    write_summary(run, out);
    write_closing_line(run, out);
}
