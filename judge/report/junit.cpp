// The run as JUnit XML, which CI pages read: one <testsuite> per family,
// one <testcase> per instance.
#include <cmath>

#include "judge/report/escape.hpp"
#include "judge/report/report.hpp"

namespace {

// Three decimals, so 0.0004 gives "0.000". A sum that has become infinite or NaN is written as
// 0.000, which keeps the time attribute a plain number.
std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", std::isfinite(value) ? value : 0.0);
    return text;
}

// The text of a <failure>: the detail, the replay command and the first differences.
std::string failure_text(const InstanceRecord& record) {
    // Builds plain text; the caller escapes the whole of it once. The shrink note follows the
    // input with nothing between, so it has to bring its own leading blank, and the differences
    // are added just as they are.
    std::string text = record.detail + "\n";
    if (!record.shown_input.empty()) text += "input: " + record.shown_input + record.shrink_note + "\n";
    if (!record.replay.empty()) text += "replay: " + record.replay + "\n";
    return text + record.differences;
}

// Leaves the start tag open after its attributes: a passed instance closes it at once as an empty
// element, another verdict gets a <failure> child and an end tag.
void write_case(const InstanceRecord& record, std::FILE* out) {
    std::fprintf(out, "    <testcase name=\"%s\" classname=\"%s\" time=\"%s\"",
                 xml_attribute(instance_label(record)).c_str(), xml_attribute(record.family).c_str(),
                 seconds(record.wall_seconds).c_str());
    if (record.verdict == Verdict::PASSED) {
        std::fputs("/>\n", out);
        return;
    }
    // The word goes into both attributes without escaping, so the verdict words must stay free of
    // quotes, "&" and "<".
    const char* word = verdict_word(record.verdict);
    std::fprintf(out, ">\n      <failure message=\"%s\" type=\"%s\">%s</failure>\n    </testcase>\n", word,
                 word, xml_text(failure_text(record)).c_str());
}

}  // namespace

void write_junit_report(const RunRecord& run, std::FILE* out) {
    double total_seconds = 0;
    // A sum over the instances, not the time the whole run took: two instances of 1.5 s give 3.000
    // even if they ran side by side.
    for (const InstanceRecord& record : run.results) total_seconds += record.wall_seconds;
    std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", out);
    // Every verdict other than PASSED is written as a failure, which is why errors is a constant 0
    // here and in each suite.
    std::fprintf(
        out, "<testsuites name=\"factref-judge\" tests=\"%zu\" failures=\"%zu\" errors=\"0\" time=\"%s\">\n",
        run.instances(), run.failed(), seconds(total_seconds).c_str());
    for (const FamilyRecord& family : run.families) {
        double family_seconds = 0;
        // The suite's time stands in its start tag, so it must be known before the first case is
        // written; hence one pass for the sum and a second for the cases. Both match records to
        // the suite by family name.
        for (const InstanceRecord& record : run.results)
            if (record.family == family.name) family_seconds += record.wall_seconds;
        std::fprintf(out,
                     "  <testsuite name=\"%s\" tests=\"%zu\" failures=\"%zu\" errors=\"0\" skipped=\"0\" "
                     "time=\"%s\">\n",
                     xml_attribute(family.name).c_str(), family.instances, family.failed(),
                     seconds(family_seconds).c_str());
        // JUnit keeps a suite's run settings in <properties>, before its cases.
        if (!run.accounting.empty())
            std::fprintf(out,
                         "    <properties>\n      <property name=\"accounting\" value=\"%s\"/>\n"
                         "    </properties>\n",
                         xml_attribute(run.accounting).c_str());
        for (const InstanceRecord& record : run.results)
            if (record.family == family.name) write_case(record, out);
        std::fputs("  </testsuite>\n", out);
    }
    std::fputs("</testsuites>\n", out);
}
