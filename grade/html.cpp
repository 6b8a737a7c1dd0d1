// The class as one self-contained page: inline CSS and SVG, no request to
// anywhere; readable without JavaScript (a tiny inline script sorts the
// table and opens every section before printing).
#include <algorithm>
#include <cmath>

#include "grade/grade.hpp"
#include "judge/report/escape.hpp"

namespace {

// Builds the HTML report of a graded class as one string in memory and writes it to the stream in
// a single call. The entry point counts the built and full-mark submissions, then lets the section
// writers append to the same string in page order: bars per family, points histogram, sortable
// table, one collapsible section per submission. Text taken from the record is escaped at the
// moment it is appended, so finished fragments must not be escaped again. Style sheet, script and
// writers are tied together by class names, ids and data attributes, which have to be changed
// together.
constexpr const char* STYLE = R"(
:root { --ok: #2e7d32; --bad: #c62828; --mid: #ef6c00; --grey: #757575; --line: #d0d0d0; }
* { box-sizing: border-box; }
body { font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; color: #212121;
       margin: 0 auto; padding: 1.2em 1.5em 3em; max-width: 1280px; }
h1 { font-size: 1.45em; margin: 0 0 .2em; }
h2 { font-size: 1.1em; margin: 1.6em 0 .5em; border-bottom: 1px solid var(--line); padding-bottom: .2em; }
.meta { color: var(--grey); margin: 0 0 1em; }
.summary { font-size: 1.05em; margin: .4em 0 1em; }
.partial { font-weight: 600; color: var(--bad); margin: .4em 0; }
.figures { display: flex; flex-wrap: wrap; gap: 2em; }
.figures figure { margin: 0; flex: 1 1 420px; min-width: 320px; }
figcaption { font-weight: 600; margin-bottom: .4em; }
svg text { font: 12px system-ui, sans-serif; fill: #212121; }
table { border-collapse: collapse; width: 100%; font-variant-numeric: tabular-nums; }
th, td { border-bottom: 1px solid var(--line); padding: .3em .55em; text-align: right; white-space: nowrap; }
th { background: #f3f3f3; position: sticky; top: 0; cursor: pointer; user-select: none; }
th.sorted-up::after { content: " \25B2"; font-size: .75em; } th.sorted-down::after { content: " \25BC"; font-size: .75em; }
td.name, th.name, td.failure, th.failure { text-align: left; }
td.failure { white-space: normal; max-width: 28em; color: #424242; }
.first-difference { font-size: .9em; color: var(--grey); }
.first-difference code { font: 12px ui-monospace, "DejaVu Sans Mono", monospace; white-space: pre-wrap;
                         word-break: break-all; color: #212121; } .first-difference code.bad { color: var(--bad); }
tbody tr:nth-child(even) { background: #fafafa; }
.ok { color: var(--ok); } .bad { color: var(--bad); } .mid { color: var(--mid); } .none { color: var(--grey); }
details { border: 1px solid var(--line); border-radius: 4px; margin: .5em 0; padding: .3em .8em; }
summary { cursor: pointer; font-weight: 600; }
pre { background: #f6f6f6; padding: .5em .7em; overflow-x: auto; white-space: pre-wrap; word-break: break-all;
      font: 12px/1.4 ui-monospace, "DejaVu Sans Mono", monospace; max-height: 24em; }
table.diff { width: auto; margin: .4em 0; } table.diff td, table.diff th { text-align: left; white-space: pre-wrap;
      font: 12px ui-monospace, "DejaVu Sans Mono", monospace; vertical-align: top; position: static; }
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; }
  th { position: static; } pre { max-height: none; }
  details { break-inside: avoid; } tr { break-inside: avoid; }
  .figures figure { break-inside: avoid; }
}
)";

// Sorting reads the data-value attribute of the cell in the clicked column, not its visible text,
// so each body cell needs one. The th's data-sort picks numeric or text comparison. A first click
// sorts upwards and a second one downwards, because up is taken from the sorted-up class before
// the classes are cleared. Appending a row that is already in the table moves it, so nothing is
// duplicated.
constexpr const char* SCRIPT = R"(
(function () {
  var table = document.getElementById('class');
  var heads = table.tHead.rows[0].cells;
  Array.prototype.forEach.call(heads, function (th, column) {
    th.addEventListener('click', function () {
      var up = !th.classList.contains('sorted-up');
      Array.prototype.forEach.call(heads, function (h) { h.classList.remove('sorted-up', 'sorted-down'); });
      th.classList.add(up ? 'sorted-up' : 'sorted-down');
      var rows = Array.prototype.slice.call(table.tBodies[0].rows);
      rows.sort(function (a, b) {
        var x = a.cells[column].getAttribute('data-value'), y = b.cells[column].getAttribute('data-value');
        var d = th.getAttribute('data-sort') === 'number' ? parseFloat(x) - parseFloat(y) : x.localeCompare(y);
        return up ? d : -d;
      });
      rows.forEach(function (row) { table.tBodies[0].appendChild(row); });
    });
  });
  window.addEventListener('beforeprint', function () {
    document.querySelectorAll('details').forEach(function (d) { d.open = true; });
  });
})();
)";

// HTML text and attribute values alike: markup characters as entities,
// bytes that are not UTF-8 as U+FFFD.
std::string h(const std::string& text) { return xml_attribute(text); }

// Prints a fixed number of decimals, so fixed(0.75, 4) gives "0.7500". The decimal separator
// follows the C locale setting, and both the SVG widths and the script's parseFloat need it to be
// a dot.
std::string fixed(double value, int digits) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// Sums over submissions, not an average of their rates: 1 of 2 and 8 of 8 give 9 of 10.
struct FamilyRate {
    std::string name;
    std::size_t passed = 0;
    std::size_t instances = 0;
};

// Pass rate of every family over the submissions that built.
std::vector<FamilyRate> family_rates(const ClassRecord& record) {
    std::vector<FamilyRate> rates;
    // Starting from the record's families fixes the order of the bars and keeps a family at 0 of 0
    // when no submission built.
    for (const FamilyPoints& family : record.families) rates.push_back({family.family, 0, 0});
    for (const StudentRecord& student : record.students) {
        // The instances of a failed build count as failed in its family scores, so including them
        // would pull each rate down for reasons unrelated to the family. A run_error does not
        // exclude a submission here.
        if (!student.build.ok) continue;
        for (const FamilyScore& family : student.families) {
            for (FamilyRate& rate : rates) {
                // Families are matched by name, not by position; a score whose family the record
                // does not list adds nothing.
                if (rate.name != family.name) continue;
                rate.passed += family.passed;
                rate.instances += family.instances;
            }
        }
    }
    return rates;
}

void write_family_bars(const ClassRecord& record, std::string& page) {
    std::vector<FamilyRate> rates = family_rates(record);
    // Units of the viewBox, which the browser scales: names end left of label, the bar area is
    // width wide, and 60 more hold the percentage. Three families give a drawing of 490 by 80.
    const int label = 110, width = 320, row = 24;
    int height = static_cast<int>(rates.size()) * row + 8;
    page += "<figure><figcaption>Instances passed per family (submissions that built)</figcaption>\n";
    page += "<svg id=\"family-bars\" role=\"img\" viewBox=\"0 0 " + std::to_string(label + width + 60) + " " +
            std::to_string(height) +
            "\" width=\"100%\" style=\"max-width:" + std::to_string(label + width + 60) + "px\">\n";
    for (std::size_t i = 0; i < rates.size(); ++i) {
        // Without the test, a family with no instances would divide zero by zero and put a NaN
        // into the attributes.
        double rate = rates[i].instances == 0
                          ? 0
                          : static_cast<double>(rates[i].passed) / static_cast<double>(rates[i].instances);
        // The third family (i = 2) gets y = 52: its bar spans 54 to 70 and its text baseline lies
        // at 67.
        int y = static_cast<int>(i) * row + 4;
        // These repeat the values of --ok, --mid and --bad in the style sheet, so a change of
        // palette has to be made in both places. The top threshold is slightly below 1: 999 of
        // 1000 is still green.
        const char* colour = rate >= 0.999 ? "#2e7d32" : rate >= 0.5 ? "#ef6c00" : "#c62828";
        page += "<text x=\"" + std::to_string(label - 6) + "\" y=\"" + std::to_string(y + 15) +
                "\" text-anchor=\"end\">" + h(rates[i].name) + "</text>";
        // The grey track must come before the coloured bar, since SVG paints in document order and
        // a later track would cover it.
        page += "<rect x=\"" + std::to_string(label) + "\" y=\"" + std::to_string(y + 2) + "\" width=\"" +
                std::to_string(width) + "\" height=\"" + std::to_string(row - 8) + "\" fill=\"#eeeeee\"/>";
        page += "<rect class=\"bar\" data-family=\"" + h(rates[i].name) + "\" data-rate=\"" + fixed(rate, 4) +
                "\" x=\"" + std::to_string(label) + "\" y=\"" + std::to_string(y + 2) + "\" width=\"" +
                fixed(rate * width, 1) + "\" height=\"" + std::to_string(row - 8) + "\" fill=\"" + colour +
                "\"><title>" + h(rates[i].name) + ": " + std::to_string(rates[i].passed) + " of " +
                std::to_string(rates[i].instances) + " instances passed</title></rect>";
        // Rounded to whole percent, so 249 of 250 reads 100% while its bar is orange; the exact
        // counts are in the bar's title.
        page += "<text x=\"" + std::to_string(label + width + 6) + "\" y=\"" + std::to_string(y + 15) +
                "\">" + fixed(rate * 100, 0) + "%</text>\n";
    }
    page += "</svg></figure>\n";
}

void write_points_histogram(const ClassRecord& record, std::string& page) {
    double max_points = class_max_points(record);
    // A small integral maximum gets one bin per point: a maximum of 6 gives bins 0 to 6, and a
    // maximum of 0 a single bin. Otherwise, as with 4.5 or 30, the range is cut into ten equal
    // bins.
    bool whole = max_points <= 20 && max_points == std::floor(max_points);
    int bins = whole ? static_cast<int>(max_points) + 1 : 10;
    std::vector<int> counts(static_cast<std::size_t>(std::max(bins, 1)), 0);
    for (const StudentRecord& student : record.students) {
        double share = max_points > 0 ? student.points / max_points : 0;
        // The small terms absorb rounding in summed points. With whole bins 2.9999999999 counts as
        // 3, and 4.5 falls into bin 4. With ten bins a value on a boundary goes to the lower one:
        // 6 of 30 is a share of 0.2, which lands in bin 1, labelled 3-6, and full points land in
        // bin 9.
        int bin = whole ? static_cast<int>(std::floor(student.points + 1e-9))
                        : static_cast<int>(std::floor(share * 10 - 1e-9));
        // Zero points in the ten-bin case come out as bin -1, so the clamp is what puts them into
        // the first bin.
        counts[static_cast<std::size_t>(std::clamp(bin, 0, bins - 1))]++;
    }
    // At least 1, because the bar heights divide by it and a class without submissions has only
    // zero counts.
    int most = std::max(1, *std::max_element(counts.begin(), counts.end()));
    // Ten bins get columns 36 wide and 21 bins get 17, so the chart stays close to 360 wide
    // whichever binning was chosen.
    const int chart_height = 120, left = 28, column = std::max(14, 360 / std::max(bins, 1));
    int width = left + bins * column + 10;
    page += "<figure><figcaption>Points of the submissions</figcaption>\n";
    // The group is shifted down by 18 to leave room for the count above the tallest bar, whose
    // text baseline is at y = 0 inside the group.
    page += "<svg id=\"points-histogram\" role=\"img\" viewBox=\"0 0 " + std::to_string(width) + " " +
            std::to_string(chart_height + 58) +
            "\" width=\"100%\" style=\"max-width:" + std::to_string(width) +
            "px\"><g transform=\"translate(0 18)\">\n";
    page += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(chart_height + 4) +
            "\" x2=\"" + std::to_string(width - 6) + "\" y2=\"" + std::to_string(chart_height + 4) +
            "\" stroke=\"#9e9e9e\"/>\n";
    for (int b = 0; b < bins; ++b) {
        int count = counts[static_cast<std::size_t>(b)];
        // Integer scaling against the fullest bin, which gets the whole 120: with 7 there, a bin
        // of 3 is 51 high.
        int bar = count * chart_height / most;
        int x = left + b * column;
        std::string range =
            whole ? std::to_string(b)
                  : points_text(max_points * b / 10) + "-" + points_text(max_points * (b + 1) / 10);
        // Rectangles grow downwards from y, so the top is the axis position 124 less the bar's
        // height. Two units are left free on each side of the column.
        page += "<rect class=\"hist\" data-count=\"" + std::to_string(count) + "\" x=\"" +
                std::to_string(x + 2) + "\" y=\"" + std::to_string(chart_height + 4 - bar) + "\" width=\"" +
                std::to_string(column - 4) + "\" height=\"" + std::to_string(bar) +
                "\" fill=\"#1565c0\"><title>" + std::to_string(count) + " with " + range +
                " points</title></rect>";
        if (count > 0) {
            page += "<text x=\"" + std::to_string(x + column / 2) + "\" y=\"" +
                    std::to_string(chart_height - bar) + "\" text-anchor=\"middle\">" +
                    std::to_string(count) + "</text>";
        }
        // Ten-bin labels can be long, so every second bin is labelled, and with its lower bound
        // alone: 0, 6, 12, 18, 24 for a maximum of 30. The full range is in the bar's title.
        if (whole || b % 2 == 0) {
            page += "<text x=\"" + std::to_string(x + column / 2) + "\" y=\"" +
                    std::to_string(chart_height + 20) + "\" text-anchor=\"middle\">" +
                    (whole ? range : points_text(max_points * b / 10)) + "</text>";
        }
        page += "\n";
    }
    page += "<text x=\"" + std::to_string(left + bins * column / 2) + "\" y=\"" +
            std::to_string(chart_height + 36) + "\" text-anchor=\"middle\">points (of " +
            points_text(max_points) + ")</text>\n</g></svg></figure>\n";
}

// One row of a difference: what (line 2 of standard output, exit status),
// what was expected and what came.
struct DifferenceRow {
    std::string what;
    std::string expected;
    std::string got;
};

// Strips leading spaces only. For an empty or all-blank line the search returns npos, which the
// minimum turns into the line's size; substr would throw on npos itself.
std::string trimmed(const std::string& line) {
    return line.substr(std::min(line.find_first_not_of(' '), line.size()));
}

// The judge's "line 2 of standard output: / expected: / actual:" lines and
// its "exit status: expected 100, got 0" line as rows; other lines into other.
std::vector<DifferenceRow> difference_rows(const std::string& differences, std::string& other) {
    std::vector<std::string> lines;
    // A newline ends a line instead of starting another, so "a\nb\n" gives two lines and no empty
    // third one.
    for (std::size_t at = 0; at < differences.size();) {
        std::size_t end = differences.find('\n', at);
        lines.push_back(differences.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? differences.size() : end + 1;
    }
    std::vector<DifferenceRow> rows;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line = trimmed(lines[i]);
        // rfind with position 0 is a prefix test. The size check has to come first, since the
        // following conditions read the next two lines. A "line " heading without both companions
        // falls through and is kept as plain text.
        if (line.rfind("line ", 0) == 0 && i + 2 < lines.size() &&
            trimmed(lines[i + 1]).rfind("expected: ", 0) == 0 &&
            trimmed(lines[i + 2]).rfind("actual:", 0) == 0) {
            // 10 is the length of "expected: ". Since trimmed leaves trailing spaces alone, an
            // empty expected value still matches and gives an empty string.
            std::string want = trimmed(lines[i + 1]).substr(10);
            // 7 is the length of "actual:" without a space, so an empty value matches with or
            // without one after the colon; the second trim drops the padding before the value.
            std::string got = trimmed(trimmed(lines[i + 2]).substr(7));
            rows.push_back({line.substr(0, line.size() - (line.back() == ':' ? 1 : 0)), want, got});
            // Skips the two companion lines; the loop's own increment skips the heading.
            i += 2;
            // A marker line starting with ^ points at a column of the lines above it, which means
            // nothing once these are table cells, so it is dropped.
            if (i + 1 < lines.size() && trimmed(lines[i + 1]).rfind("^", 0) == 0) ++i;
        } else if (line.rfind("exit status: expected ", 0) == 0 && line.find(", got ") != std::string::npos) {
            // For "exit status: expected 100, got 0" the prefix is 22 characters long and ", got "
            // is found at 25. That gives "100" from the 3 characters between, and "0" from
            // position 31 on.
            std::size_t got = line.find(", got ");
            rows.push_back({"exit status", line.substr(22, got - 22), line.substr(got + 6)});
        } else if (!line.empty()) {
            // Appends without clearing, so the caller passes an empty string. Indentation and
            // blank lines are lost.
            other += line + "\n";
        }
    }
    return rows;
}

void write_differences(const std::string& differences, std::string& page) {
    std::string other;
    std::string rows;
    // The call runs to its end before the first pass of the loop, so other is complete by the time
    // it is tested below. Rows are collected separately so that a table head is written only when
    // there is something under it.
    for (const DifferenceRow& row : difference_rows(differences, other)) {
        rows += "<tr><td>" + h(row.what) + "</td><td>" + h(row.expected) + "</td><td class=\"bad\">" +
                h(row.got) + "</td></tr>\n";
    }
    if (!rows.empty())
        page +=
            "<table class=\"diff\"><tr><th></th><th>expected</th><th>got</th></tr>\n" + rows + "</table>\n";
    if (!other.empty()) page += "<pre>" + h(other) + "</pre>\n";
}

// The first failure's cell of the table: the instance and its verdict, and
// the first differing line, expected and got (the whole section is below).
std::string failure_cell(const StudentRecord& student) {
    // This text also covers failed builds. The cell returned from here on is finished HTML, which
    // the caller inserts as it is.
    std::string failure = first_failure_text(student);
    if (failure.empty()) return "-";
    std::string cell = h(failure);
    // With a failed build or a run error the summary text is the whole story, so no instance is
    // looked up.
    const InstanceRecord* first =
        student.build.ok && student.run_error.empty() ? first_failure(student) : nullptr;
    if (first == nullptr) return cell;
    std::string other;
    // Unparsed lines land in other and are ignored here; the submission's own section prints them.
    std::vector<DifferenceRow> rows = difference_rows(first->differences, other);
    if (rows.empty()) return cell;
    const DifferenceRow& row = rows.front();
    return cell + "<div class=\"first-difference\">" + h(row.what) + ": expected <code>" + h(row.expected) +
           "</code>, got <code class=\"bad\">" + h(row.got) + "</code></div>";
}

// Works on whole counts, so a single failed instance is enough to lose "ok", unlike the bars'
// threshold. 5 of 10 is "mid", 4 of 10 is "bad", and a family without instances is "none".
const char* share_class(std::size_t passed, std::size_t instances) {
    if (instances == 0) return "none";
    return passed == instances ? "ok" : passed * 2 >= instances ? "mid" : "bad";
}

void write_table(const ClassRecord& record, std::string& page) {
    page +=
        "<table id=\"class\">\n<thead><tr><th class=\"name\" data-sort=\"text\">name</th>"
        "<th data-sort=\"text\">build</th><th data-sort=\"number\">points</th>";
    for (const FamilyPoints& family : record.families)
        page += "<th data-sort=\"number\" title=\"instances passed of all\">" + h(family.family) + "</th>";
    page += "<th class=\"failure\" data-sort=\"text\">first failure</th></tr></thead>\n<tbody>\n";
    // The index s is both the link target here and the id of the submission's section, so both
    // loops must walk the students in the same order.
    for (std::size_t s = 0; s < record.students.size(); ++s) {
        const StudentRecord& student = record.students[s];
        // Without a successful build and run there are no meaningful counts, and the family cells
        // show a dash.
        bool judged = student.build.ok && student.run_error.empty();
        page += "<tr class=\"student\"><td class=\"name\" data-value=\"" + h(student.name) +
                "\"><a href=\"#s" + std::to_string(s) + "\">" + h(student.name) + "</a></td>";
        page += std::string("<td data-value=\"") + (student.build.ok ? "ok" : "failed") + "\" class=\"" +
                (student.build.ok ? "ok" : "bad") + "\">" + (student.build.ok ? "ok" : "failed") + "</td>";
        // The sort value keeps four decimals where the visible text is shorter. Green depends on
        // full_marks, so an interrupted submission is not green even if its points reach the
        // maximum.
        page += "<td data-value=\"" + fixed(student.points, 4) + "\" class=\"" +
                (student.full_marks() ? "ok"
                 : student.points > 0 ? "mid"
                                      : "bad") +
                "\">" + points_text(student.points) + "/" + points_text(student.max_points) + "</td>";
        // The head row comes from the record's families and these cells from the student's, so
        // both lists need the same families in the same order, or cells end up under the wrong
        // heading and the script sorts by the wrong column.
        for (const FamilyScore& family : student.families) {
            double rate = family.instances == 0
                              ? 0
                              : static_cast<double>(family.passed) / static_cast<double>(family.instances);
            // The -1 sorts submissions that were not judged below those that were judged and
            // passed nothing.
            page += "<td data-value=\"" + fixed(judged ? rate : -1, 4) + "\" class=\"" +
                    (judged ? share_class(family.passed, family.instances) : "none") + "\">" +
                    (judged ? std::to_string(family.passed) + "/" + std::to_string(family.instances) : "-") +
                    "</td>";
        }
        // The sort value is the plain summary, without the expected and got part. A submission
        // without a failure has an empty value and comes first in ascending order, though its cell
        // shows a dash.
        page += "<td class=\"failure\" data-value=\"" + h(first_failure_text(student)) + "\">" +
                failure_cell(student) + "</td></tr>\n";
    }
    page += "</tbody></table>\n";
}

// Appends one collapsed block whose id must be the index used by the table's link. The build part
// comes first, then exactly one outcome.
void write_student_section(const StudentRecord& student, std::size_t index, std::string& page) {
    page += "<details id=\"s" + std::to_string(index) + "\"><summary>" + h(student.name) + " &mdash; " +
            points_text(student.points) + "/" + points_text(student.max_points) + " points" +
            (student.build.ok ? "" : ", build failed") + "</summary>\n";
    if (student.build.needed) {
        page += "<p>Build " +
                std::string(student.build.ok ? "<span class=\"ok\">ok</span>"
                                             : "<span class=\"bad\">failed</span>") +
                ": <code>" + h(student.build.command) + "</code></p>\n";
        page += "<pre class=\"log\">" +
                (student.build.log.empty() ? std::string("(no output)") : h(student.build.log)) + "</pre>\n";
    } else {
        page += "<p>Handed in ready to run; nothing to build.</p>\n";
    }
    // The order matters: a failed build rules out a run, and a run error rules out a verdict, so
    // the earliest cause is reported and instances are looked at last.
    if (!student.build.ok) {
        page += "<p class=\"bad\">" + h(student.build.first_error) + "</p>\n";
    } else if (!student.run_error.empty()) {
        page += "<p class=\"bad\">" + h(student.run_error) + "</p>\n";
    } else if (const InstanceRecord* failure = first_failure(student)) {
        // The secret flag only adds a remark here. What appears below depends on which fields of
        // the record are filled, as empty ones are left out.
        page += "<p>First failure: <b>" + h(instance_name(*failure)) + "</b> &mdash; " + h(failure->detail) +
                (failure->secret ? " (secret case)" : "") + "</p>\n";
        if (!failure->description.empty()) page += "<p>Instance: " + h(failure->description) + "</p>\n";
        // The shrink note follows the input directly, so any space between them has to be part of
        // the note, and it is not shown without an input.
        if (!failure->shown_input.empty())
            page +=
                "<p>Input: <code>" + h(failure->shown_input) + "</code>" + h(failure->shrink_note) + "</p>\n";
        write_differences(failure->differences, page);
        if (!failure->replay.empty()) page += "<p>Replay: <code>" + h(failure->replay) + "</code></p>\n";
    } else {
        page += "<p class=\"ok\">Every instance passed.</p>\n";
    }
    page += "</details>\n";
}

}  // namespace

void write_class_html(const ClassRecord& record, std::FILE* out) {
    std::size_t built = 0;
    std::size_t full = 0;
    for (const StudentRecord& student : record.students) {
        // Adds a bool as 0 or 1. Full marks require a successful build, so full never exceeds
        // built.
        built += student.build.ok;
        full += student.full_marks();
    }
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Class report: factref-judge</title>\n<style>" +
        std::string(STYLE) + "</style>\n</head>\n<body>\n<h1>Class report</h1>\n";
    page += "<p class=\"meta\">factref-judge " + h(record.judge_version) + " &middot; " +
            (record.variant == Variant::BIG ? "large-number variant (--big)" : "64-bit variant") +
            " &middot; seed " + std::to_string(record.base_seed) + " &middot; count " +
            std::to_string(record.count) + " &middot; scoring " + scoring_name(record.scoring) +
            (record.shard.empty() ? "" : " &middot; part " + h(record.shard)) +
            (record.accounting.empty() ? "" : " &middot; measured by " + h(record.accounting)) + "</p>\n";
    // An incomplete merge gets a line of its own in the warning style, while a single shard is
    // only named in the line above.
    if (!record.partial.empty()) page += "<p class=\"partial\">" + h(class_part_text(record)) + "</p>\n";
    page += "<p class=\"summary\" id=\"summary\">" + std::to_string(record.students.size()) +
            " submissions, " + std::to_string(built) + " built, " + std::to_string(full) +
            " with full marks, median " + points_text(median_points(record)) + " of " +
            points_text(class_max_points(record)) + " points</p>\n";
    page += "<div class=\"figures\">\n";
    write_family_bars(record, page);
    write_points_histogram(record, page);
    page +=
        "</div>\n<h2>Submissions</h2>\n<p class=\"meta\">Per family: instances passed of all. Click a column "
        "head to sort.</p>\n";
    write_table(record, page);
    page += "<h2>Each submission</h2>\n";
    for (std::size_t s = 0; s < record.students.size(); ++s)
        write_student_section(record.students[s], s, page);
    // The script looks up the table as soon as it runs, so it has to come after the table in the
    // body.
    page += "<script>" + std::string(SCRIPT) + "</script>\n</body>\n</html>\n";
    // The length is passed explicitly, so the output does not stop at a zero byte. The function
    // returns nothing; a failed write shows in the error state of the stream, which the caller
    // owns.
    std::fwrite(page.data(), 1, page.size(), out);
}
