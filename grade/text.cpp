// The class table on standard output.
#include <algorithm>

#include "grade/grade.hpp"

namespace {

std::string cell(const StudentRecord& student, const FamilyScore& family) {
    if (!student.build.ok || !student.run_error.empty()) return "-";
    return std::to_string(family.passed) + "/" + std::to_string(family.failed);
}

}  // namespace

void write_class_table(const ClassRecord& record, std::FILE* out) {
    std::size_t name_width = 4;
    for (const StudentRecord& student : record.students)
        name_width = std::max(name_width, student.name.size());
    std::string max_text = points_text(class_max_points(record));
    std::fprintf(out, "%-*s  %-6s  %*s", static_cast<int>(name_width), "name", "build",
                 static_cast<int>(std::max<std::size_t>(6, 2 * max_text.size() + 1)), "points");
    std::vector<int> widths;
    for (const FamilyPoints& family : record.families) {
        widths.push_back(static_cast<int>(std::max<std::size_t>(family.family.size(), 7)));
        std::fprintf(out, "  %*s", widths.back(), family.family.c_str());
    }
    std::fputs("  first failure\n", out);
    for (const StudentRecord& student : record.students) {
        std::string points = points_text(student.points) + "/" + points_text(student.max_points);
        std::fprintf(out, "%-*s  %-6s  %*s", static_cast<int>(name_width), student.name.c_str(),
                     student.build.ok ? "ok" : "failed",
                     static_cast<int>(std::max<std::size_t>(6, 2 * max_text.size() + 1)), points.c_str());
        for (std::size_t f = 0; f < student.families.size() && f < widths.size(); ++f)
            std::fprintf(out, "  %*s", widths[f], cell(student, student.families[f]).c_str());
        std::string failure = first_failure_text(student);
        std::fprintf(out, "  %s\n", failure.empty() ? "-" : failure.c_str());
    }
    std::size_t built = 0;
    std::size_t full = 0;
    for (const StudentRecord& student : record.students) {
        built += student.build.ok;
        full += student.full_marks();
    }
    std::fprintf(out, "(per family: passed/failed instances; scoring %s)\n", scoring_name(record.scoring));
    std::string part = class_part_text(record);
    std::fprintf(out, "%zu submission%s%s, %zu built, %zu with full marks, median %s of %s points\n",
                 record.students.size(), record.students.size() == 1 ? "" : "s",
                 part.empty() ? "" : (" (" + part + ")").c_str(), built, full,
                 points_text(median_points(record)).c_str(), max_text.c_str());
}
