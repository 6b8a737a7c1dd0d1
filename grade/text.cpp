// The class table on standard output: columns aligned by the width that a
// terminal gives each name, and every name and failure text shown through
// visible_text, so that no byte of a file name or a build log reaches the
// terminal raw.
#include <algorithm>

#include "grade/grade.hpp"
#include "judge/visible.hpp"

namespace {

// A family's cell: the instances passed of all of them ("14/16"), or "-"
// when the submission was not judged.
std::string cell(const StudentRecord& student, const FamilyScore& family) {
    if (!student.build.ok || !student.run_error.empty()) return "-";
    return std::to_string(family.passed) + "/" + std::to_string(family.instances);
}

std::string points_cell(const StudentRecord& student) {
    return points_text(student.points) + "/" + points_text(student.max_points);
}

// The starting widths are the lengths of the headings, so a column is never narrower than its
// title; the family widths start empty because their headings come from the record.
struct Columns {
    std::size_t name = 4;  // "name"
    std::size_t points = 6;
    std::vector<std::size_t> families;
};

// Measures each cell in the form that write_class_table prints, names through visible_text and
// then display_width, so that the padding there fits. A change to how a cell is printed has to be
// made in both functions.
Columns column_widths(const ClassRecord& record) {
    Columns columns;
    for (const FamilyPoints& family : record.families)
        columns.families.push_back(display_width(visible_text(family.family)));
    for (const StudentRecord& student : record.students) {
        columns.name = std::max(columns.name, display_width(visible_text(student.name)));
        columns.points = std::max(columns.points, points_cell(student).size());
        // Both bounds matter when a student's record and the class record hold different numbers
        // of families: a cell without a heading is neither measured here nor printed later. A cell
        // is ASCII digits and a slash, or a dash, so its byte count is its width.
        for (std::size_t f = 0; f < student.families.size() && f < columns.families.size(); ++f)
            columns.families[f] = std::max(columns.families[f], cell(student, student.families[f]).size());
    }
    return columns;
}

}  // namespace

void write_class_table(const ClassRecord& record, std::FILE* out) {
    Columns columns = column_widths(record);
    // Six is the length of "failed", the longest text in the build column.
    std::string line = pad_right("name", columns.name) + "  " + pad_right("build", 6) + "  " +
                       pad_left("points", columns.points);
    for (std::size_t f = 0; f < record.families.size(); ++f)
        line += "  " + pad_left(visible_text(record.families[f].family), columns.families[f]);
    std::fprintf(out, "%s  first failure\n", line.c_str());
    for (const StudentRecord& student : record.students) {
        line = pad_right(visible_text(student.name), columns.name) + "  " +
               pad_right(student.build.ok ? "ok" : "failed", 6) + "  " +
               pad_left(points_cell(student), columns.points);
        for (std::size_t f = 0; f < student.families.size() && f < columns.families.size(); ++f)
            line += "  " + pad_left(cell(student, student.families[f]), columns.families[f]);
        std::string failure = first_failure_text(student);
        // The failure text comes last and unpadded, so its length plays no part in the alignment.
        std::fprintf(out, "%s  %s\n", line.c_str(), failure.empty() ? "-" : visible_text(failure).c_str());
    }
    std::size_t built = 0;
    std::size_t full = 0;
    for (const StudentRecord& student : record.students) {
        built += student.build.ok;
        full += student.full_marks();
    }
    // The string behind c_str() is a temporary that lives until the end of this full expression; a
    // pointer to it kept in a variable would dangle before the print.
    std::fprintf(
        out, "(per family: instances passed of all; scoring %s%s)\n", scoring_name(record.scoring),
        record.accounting.empty() ? "" : ("; measured by " + visible_text(record.accounting)).c_str());
    std::string part = class_part_text(record);
    std::fprintf(out, "%zu submission%s%s, %zu built, %zu with full marks, median %s of %s points\n",
                 record.students.size(), record.students.size() == 1 ? "" : "s",
                 part.empty() ? "" : (" (" + visible_text(part) + ")").c_str(), built, full,
                 points_text(median_points(record)).c_str(), points_text(class_max_points(record)).c_str());
}
