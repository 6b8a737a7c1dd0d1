/*
 * Adds up and names the records of a finished or interrupted run, changing none of them. Totals
 * are built from the per-family counters, while the run's failure count is taken from the verdicts
 * of the instance results.
 */
#include "judge/record.hpp"

std::size_t RunRecord::failed() const {
    std::size_t count = 0;
    for (const InstanceRecord& record : results) count += record.verdict != Verdict::PASSED;
    return count;
}

FamilyRecord all_families_total(const RunRecord& run) {
    FamilyRecord all;
    all.name = "all";
    for (const FamilyRecord& family : run.families) {
        all.instances += family.instances;
        for (int v = 0; v < VERDICT_COUNT; ++v) all.by_verdict[v] += family.by_verdict[v];
        all.program_seconds += family.program_seconds;
        all.reference_seconds += family.reference_seconds;
    }
    return all;
}

std::string instance_label(const InstanceRecord& record) {
    // Family "sum" with seed 7 gives "sum:7"; with case "0001" it gives "sum/0001".
    if (!record.case_name.empty()) return record.family + "/" + record.case_name;
    return record.family + ":" + std::to_string(record.seed);
}
