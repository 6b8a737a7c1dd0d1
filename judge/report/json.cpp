// The run as one JSON object, for programs that read JSON.
#include "judge/report/json.hpp"

#include <cmath>
#include <cstdlib>

#include "judge/report/report.hpp"

// Prints the value with the wanted number of decimals and parses that text back, which gives the
// double nearest to the rounded decimal. A score of 2.0 / 3 with 4 decimals becomes "0.6667" and
// then 0.6667, so the JSON shows no long tail of digits.
Json json_fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, std::isfinite(value) ? value : 0.0);
    return std::strtod(text, nullptr);
}

Json json_number(double value) {
    if (!std::isfinite(value)) return 0;
    constexpr double EXACT_INTEGERS = 9007199254740992.0;  // 2^53
    // Below 2^53 a whole double fits std::int64_t exactly, so the cast loses nothing: 3.0 becomes
    // the integer 3. Fractions and larger values go on to the text conversion.
    if (value == std::floor(value) && std::fabs(value) < EXACT_INTEGERS)
        return static_cast<std::int64_t>(value);
    // Ten digits drop the noise of binary fractions: 0.1 + 0.2 prints as "0.3" and is parsed back
    // as 0.3.
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return std::strtod(text, nullptr);
}

std::string json_text(const Json& value, int indent) {
    // With the library's default strict handler, dump would throw at the first byte that is not
    // UTF-8, and a judged program's output can hold such bytes.
    return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void write_json(const Json& value, std::FILE* out) {
    std::string text = json_text(value);
    text += '\n';
    // The result is not looked at here: a failed write sets the stream's error flag, which
    // write_report_file tests before it renames.
    std::fwrite(text.data(), 1, text.size(), out);
}

namespace {

Json result_json(const InstanceRecord& record) {
    Json result;
    result["family"] = record.family;
    // A result has either "seed" or "case", not both, so readers must test which key is there.
    if (record.case_name.empty()) {
        result["seed"] = record.seed;
    } else {
        result["case"] = record.case_name;
    }
    result["verdict"] = verdict_word(record.verdict);
    result["detail"] = record.detail;
    result["cpu_seconds"] = json_fixed(record.cpu_seconds, 6);
    result["wall_seconds"] = json_fixed(record.wall_seconds, 6);
    result["peak_memory_bytes"] = record.peak_memory_bytes;
    result["replay"] = record.replay;
    return result;
}

}  // namespace

void write_json_report(const RunRecord& run, std::FILE* out) {
    Json report;
    report["program"] = run.program;
    report["variant"] = run.variant == Variant::BIG ? "big" : "64-bit";
    report["judge_version"] = run.judge_version;
    // How the sandbox measured ("cgroup v2", "cgroup v1", "sampling"); null without one.
    report["accounting"] = run.accounting.empty() ? Json() : Json(run.accounting);
    report["passed"] = run.passed();
    report["instances"] = run.instances();
    report["failed"] = run.failed();
    // Set before the loop so that a run without families still has the key, with an empty array.
    report["families"] = Json::array();
    for (const FamilyRecord& family : run.families) {
        report["families"].push_back({{"name", family.name},
                                      {"instances", family.instances},
                                      {"passed", family.passed()},
                                      {"failed", family.failed()}});
    }
    report["results"] = Json::array();
    for (const InstanceRecord& record : run.results) report["results"].push_back(result_json(record));
    write_json(report, out);
}
