// The run as the results.json of common autograding services: one test per
// family, worth one point, scored by the share of its instances passed.
#include "judge/report/json.hpp"
#include "judge/report/report.hpp"

namespace {

constexpr std::size_t FAILURES_LISTED = 10;  // per family, in a test's output

// What a student sees of a family: the count, then its first failures; the
// first differing lines only for cases whose input is not secret.
std::string family_output(const RunRecord& run, const FamilyRecord& family) {
    std::string text =
        std::to_string(family.passed()) + " of " + std::to_string(family.instances) + " instances passed\n";
    std::size_t listed = 0;
    for (const InstanceRecord& record : run.results) {
        if (record.family != family.name || record.verdict == Verdict::PASSED) continue;
        if (listed++ == FAILURES_LISTED) {
            text += "(more failures not listed)\n";
            break;
        }
        text += "FAIL " + instance_label(record) + ": " + record.detail + "\n";
        if (record.secret) continue;
        if (!record.replay.empty()) text += "  replay: " + record.replay + "\n";
        text += record.differences;
    }
    return text;
}

double score_of(const FamilyRecord& family) {
    return family.instances == 0
               ? 0.0
               : static_cast<double>(family.passed()) / static_cast<double>(family.instances);
}

}  // namespace

void write_gradescope_report(const RunRecord& run, std::FILE* out) {
    double score = 0;
    for (const FamilyRecord& family : run.families) score += score_of(family);
    Json report;
    report["score"] = json_fixed(score, 4);
    report["max_score"] = run.families.size();
    // The top-level "output" is the format's text for the whole run.
    if (!run.accounting.empty()) report["output"] = "measured by " + run.accounting;
    report["tests"] = Json::array();
    for (const FamilyRecord& family : run.families) {
        bool passed = family.instances > 0 && family.failed() == 0;
        report["tests"].push_back({{"name", family.name},
                                   {"score", json_fixed(score_of(family), 4)},
                                   {"max_score", 1},
                                   {"status", passed ? "passed" : "failed"},
                                   {"output", family_output(run, family)}});
    }
    write_json(report, out);
}
