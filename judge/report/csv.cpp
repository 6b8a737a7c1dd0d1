// The run as CSV (RFC 4180): a header and one row per instance, for a
// spreadsheet.
#include <cmath>

#include "judge/report/escape.hpp"
#include "judge/report/report.hpp"

namespace {

// Six decimals, so 1.5 gives "1.500000"; NaN and infinity are written as zero to keep the column
// numeric.
std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", std::isfinite(value) ? value : 0.0);
    return text;
}

}  // namespace

void write_csv_report(const RunRecord& run, std::FILE* out) {
    // The method is a last column, the same in every row: CSV has no place for
    // a run's settings that spreadsheets and csv readers accept (a comment
    // line is a row to them), and a column at the end moves no other.
    std::fputs("family,case,verdict,cpu_seconds,wall_seconds,peak_memory_bytes,detail,accounting\r\n", out);
    std::string accounting = csv_field(run.accounting);
    for (const InstanceRecord& record : run.results) {
        std::string handle = record.case_name.empty() ? std::to_string(record.seed) : record.case_name;
        std::fprintf(out, "%s,%s,%s,%s,%s,%zu,%s,%s\r\n", csv_field(record.family).c_str(),
                     csv_field(handle).c_str(), verdict_word(record.verdict),
                     seconds(record.cpu_seconds).c_str(), seconds(record.wall_seconds).c_str(),
                     record.peak_memory_bytes, csv_field(record.detail).c_str(), accounting.c_str());
    }
}
