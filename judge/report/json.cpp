// The run as one JSON object, for programs that read JSON.
#include <cmath>

#include "judge/report/escape.hpp"
#include "judge/report/report.hpp"

namespace {

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", std::isfinite(value) ? value : 0.0);
    return text;
}

void write_result(const InstanceRecord& record, std::FILE* out) {
    std::fprintf(out, "    {\"family\": %s, ", json_string(record.family).c_str());
    if (record.case_name.empty()) {
        std::fprintf(out, "\"seed\": %u, ", record.seed);
    } else {
        std::fprintf(out, "\"case\": %s, ", json_string(record.case_name).c_str());
    }
    std::fprintf(out,
                 "\"verdict\": \"%s\", \"detail\": %s, \"cpu_seconds\": %s, \"wall_seconds\": %s, "
                 "\"peak_memory_bytes\": %zu, \"replay\": %s}",
                 verdict_word(record.verdict), json_string(record.detail).c_str(),
                 seconds(record.cpu_seconds).c_str(), seconds(record.wall_seconds).c_str(),
                 record.peak_memory_bytes, json_string(record.replay).c_str());
}

}  // namespace

void write_json_report(const RunRecord& run, std::FILE* out) {
    std::fputs("{\n  \"program\": [", out);
    for (std::size_t i = 0; i < run.program.size(); ++i)
        std::fprintf(out, "%s%s", i == 0 ? "" : ", ", json_string(run.program[i]).c_str());
    std::fprintf(out, "],\n  \"variant\": \"%s\",\n  \"judge_version\": %s,\n",
                 run.variant == Variant::BIG ? "big" : "64-bit", json_string(run.judge_version).c_str());
    // How the sandbox measured ("cgroup v2", "cgroup v1", "sampling"); null without one.
    std::fprintf(out, "  \"accounting\": %s,\n",
                 run.accounting.empty() ? "null" : json_string(run.accounting).c_str());
    std::fprintf(out, "  \"passed\": %s,\n  \"instances\": %zu,\n  \"failed\": %zu,\n  \"families\": [",
                 run.passed() ? "true" : "false", run.instances(), run.failed());
    for (std::size_t i = 0; i < run.families.size(); ++i) {
        const FamilyRecord& family = run.families[i];
        std::fprintf(out, "%s\n    {\"name\": %s, \"instances\": %zu, \"passed\": %zu, \"failed\": %zu}",
                     i == 0 ? "" : ",", json_string(family.name).c_str(), family.instances, family.passed(),
                     family.failed());
    }
    std::fputs(run.families.empty() ? "],\n  \"results\": [" : "\n  ],\n  \"results\": [", out);
    for (std::size_t i = 0; i < run.results.size(); ++i) {
        std::fputs(i == 0 ? "\n" : ",\n", out);
        write_result(run.results[i], out);
    }
    std::fputs(run.results.empty() ? "]\n}\n" : "\n  ]\n}\n", out);
}
