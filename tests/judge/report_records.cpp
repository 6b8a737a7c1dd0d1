// Writes a run's record made directly, one instance of every verdict, in
// every report format, as DIR/records.FORMAT: reports_test.py reads them. No
// run of a program gives some verdicts (a process or scratch limit needs the
// sandbox), so the record is made here.
//
//     factref_report_records DIR
#include <cstdio>
#include <string>

#include "judge/compare.hpp"
#include "judge/report/report.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: factref_report_records DIR\n", stderr);
        return 2;
    }
    RunRecord run;
    run.program = {"./solution"};
    run.judge_version = "test";
    run.accounting = "cgroup v1";
    run.planned = VERDICT_COUNT;
    run.shown_in_full = 20;
    FamilyRecord family;
    family.name = "verdicts";
    for (int v = 0; v < VERDICT_COUNT; ++v) {
        InstanceRecord record;
        record.family = family.name;
        record.seed = static_cast<std::uint32_t>(v);
        record.description = "an instance that ends with this verdict";
        record.verdict = static_cast<Verdict>(v);
        record.replay = "factref-judge --replay=verdicts:" + std::to_string(v) + " -- ./solution";
        record.cpu_seconds = 0.25;
        record.cpu_limit_seconds = 2;
        record.wall_seconds = 0.5;
        record.peak_memory_bytes = 4 << 20;
        if (record.verdict != Verdict::PASSED) {
            record.detail = verdict_name(record.verdict);
            record.detailed = true;
            record.shown_input = "\"10\\n0\\n\"";
            record.differences =
                first_difference_text("Prvociselny rozklad cisla 10 je:\n",
                                      "Prvociselny rozklad cisla 10 je: \n", "standard output");
        }
        ++family.instances;
        ++family.by_verdict[v];
        run.results.push_back(record);
    }
    run.families = {family};
    run.largest_cpu_at = run.largest_wall_at = run.largest_peak_memory_at = "verdicts:0";
    for (int f = 0; f < REPORT_FORMAT_COUNT; ++f) {
        ReportFormat format = static_cast<ReportFormat>(f);
        std::string error;
        std::string path = std::string(argv[1]) + "/records." + report_format_name(format);
        if (!write_report_file(format, run, path, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
