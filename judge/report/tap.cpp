// The run as TAP version 14: one test line per instance, a YAML block for
// each failure.
#include "judge/report/escape.hpp"
#include "judge/report/report.hpp"

namespace {

// A YAML literal block under a key of the diagnostic block: every line
// indented by four blanks (two of the block, two of the scalar), the
// indentation stated, as the text may begin with blanks.
void write_block(const char* key, const std::string& text, std::FILE* out) {
    std::string clean = yaml_block_text(text);
    std::fprintf(out, "  %s: |2%s\n", key, !clean.empty() && clean.back() == '\n' ? "" : "-");
    std::size_t at = 0;
    while (at < clean.size()) {
        std::size_t end = clean.find('\n', at);
        if (end == std::string::npos) end = clean.size();
        std::fprintf(out, "    %s\n", clean.substr(at, end - at).c_str());
        at = end + 1;
    }
}

void write_diagnostics(const InstanceRecord& record, std::FILE* out) {
    std::fputs("  ---\n", out);
    std::fprintf(out, "  verdict: %s\n", verdict_word(record.verdict));
    std::fprintf(out, "  detail: %s\n", yaml_string(record.detail).c_str());
    if (!record.shown_input.empty())
        std::fprintf(out, "  input: %s\n", yaml_string(record.shown_input + record.shrink_note).c_str());
    std::fprintf(out, "  replay: %s\n", yaml_string(record.replay).c_str());
    if (!record.differences.empty()) write_block("differences", record.differences, out);
    std::fputs("  ...\n", out);
}

}  // namespace

void write_tap_report(const RunRecord& run, std::FILE* out) {
    std::fputs("TAP version 14\n", out);
    for (const std::string& notice : run.notices)
        std::fprintf(out, "# %s\n", tap_description(notice).c_str());
    std::fprintf(out, "1..%zu\n", run.planned);
    std::size_t number = 0;
    for (const InstanceRecord& record : run.results) {
        ++number;
        bool passed = record.verdict == Verdict::PASSED;
        std::string description = instance_label(record);
        if (!passed) description += ": " + record.detail;
        std::fprintf(out, "%s %zu - %s\n", passed ? "ok" : "not ok", number,
                     tap_description(description).c_str());
        if (!passed) write_diagnostics(record, out);
    }
    if (run.ending == RunEnding::INTERRUPTED) std::fputs("Bail out! interrupted\n", out);
}
