/*
 * Prints a run for people to read. write_text_report makes two passes over the results, first the
 * failures marked detailed in full, then the others in a line each, and follows them with the
 * table and one closing sentence. The functions only read the record and print to the given
 * stream, so what is shown in full must have been decided, and its texts filled in, before the
 * call.
 */
#include "judge/report/text.hpp"

#include <string>

namespace {

void write_full_failure(const InstanceRecord& record, std::FILE* out) {
    std::fprintf(out, "FAIL %s: %s\n", instance_label(record).c_str(), record.detail.c_str());
    if (record.shown_input.empty()) return;  // interrupted before the report was made
    std::fprintf(out, "  instance: %s\n", record.description.c_str());
    std::fprintf(out, "  input:    %s%s\n", record.shown_input.c_str(), record.shrink_note.c_str());
    std::fprintf(out, "  replay:   %s\n", record.replay.c_str());
    std::fputs(record.differences.c_str(), out);
}

void write_brief_failure(const InstanceRecord& record, std::size_t shown_per_family, std::FILE* out) {
    std::fprintf(out, "FAIL %s: %s (not shown in full: more than %zu failures in the family)\n",
                 instance_label(record).c_str(), record.detail.c_str(), shown_per_family);
}

void write_totals_row(std::FILE* out, const std::string& name, const FamilyRecord& totals) {
    std::string failures;
    // Counting from 1 leaves index 0 out of the list. With counts of 2 and 1 in two later places
    // the column reads "2 NAME, 1 NAME".
    for (int v = 1; v < VERDICT_COUNT; ++v) {
        if (totals.by_verdict[v] == 0) continue;
        if (!failures.empty()) failures += ", ";
        failures += std::to_string(totals.by_verdict[v]) + " " + verdict_name(static_cast<Verdict>(v));
    }
    std::fprintf(out, "%-10s %9zu %7zu %7zu %10.3f %10.3f%s%s\n", name.c_str(), totals.instances,
                 totals.passed(), totals.failed(), totals.program_seconds, totals.reference_seconds,
                 failures.empty() ? "" : "  ", failures.c_str());
}

void write_summary(const RunRecord& run, std::FILE* out) {
    std::fprintf(out, "%-10s %9s %7s %7s %10s %10s  %s\n", "family", "instances", "passed", "failed",
                 "program s", "factref s", "failures");
    for (const FamilyRecord& family : run.families) write_totals_row(out, family.name, family);
    // With a single family the total would repeat its row.
    if (run.families.size() > 1) write_totals_row(out, "all", all_families_total(run));
}

void write_closing_line(const RunRecord& run, std::FILE* out) {
    switch (run.ending) {
        case RunEnding::INTERRUPTED:
            std::fprintf(out, "interrupted after %zu of %zu instances; %zu failed\n", run.instances(),
                         run.planned, run.failed());
            return;
        case RunEnding::NOT_STARTED: std::fputs("the program could not be started\n", out); return;
        case RunEnding::FINISHED: break;
    }
    if (run.failed() == 0) {
        std::fprintf(out, "all %zu instances passed\n", run.instances());
    } else {
        std::fprintf(out, "%zu of %zu instances failed\n", run.failed(), run.instances());
    }
}

}  // namespace

void write_text_report(const RunRecord& run, std::FILE* out) {
    for (const std::string& notice : run.notices) std::fprintf(out, "%s\n", notice.c_str());
    bool any_failure = false;
    for (const InstanceRecord& record : run.results) {
        // A passed record can be marked detailed too, when it is replayed, so the verdict is
        // tested before the mark.
        if (record.verdict == Verdict::PASSED) continue;
        any_failure = true;
        if (record.detailed) write_full_failure(record, out);
    }
    for (const InstanceRecord& record : run.results) {
        if (record.verdict != Verdict::PASSED && !record.detailed)
            write_brief_failure(record, run.shown_per_family, out);
    }
    // The blank line parts the failures from the table; without failures the table comes first.
    if (any_failure) std::fputc('\n', out);
    write_summary(run, out);
    write_closing_line(run, out);
}
