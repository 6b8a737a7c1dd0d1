// The class's records: points, the first failure, the median.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "grade/grade.hpp"

// Turns the counts of passed instances into points, and points and failures into the short texts
// the outputs show. For a freshly graded class score_student runs first: it fills each family's
// points and the student's sums, which median_points, the feedback and the csv then read. The
// failure helpers take the first reason that applies, from a failed build down to an interruption.
// No state is kept between calls.
const char* scoring_name(Scoring scoring) { return scoring == Scoring::ALL ? "all" : "fraction"; }

double class_max_points(const ClassRecord& record) {
    double total = 0;
    for (const FamilyPoints& family : record.families) total += family.points;
    return total;
}

std::string class_part_text(const ClassRecord& record) {
    if (!record.partial.empty()) return "partial: " + record.partial;
    return record.shard.empty() ? "" : "part " + record.shard;
}

void score_student(const ClassRecord& record, StudentRecord& student) {
    student.points = 0;
    student.max_points = 0;
    for (FamilyScore& family : student.families) {
        family.max_points = DEFAULT_FAMILY_POINTS;
        for (const FamilyPoints& points : record.families) {
            if (points.family == family.name) family.max_points = points.points;
        }
        // Counts everything that did not pass, so planned instances that never ran are failures
        // too.
        family.failed = family.instances - family.passed;
        // The guard avoids dividing zero by zero. With 14 of 16 passed and 8 points at stake the
        // share is 0.875 and the family earns 7; under Scoring::ALL the same counts earn 0.
        double share = family.instances == 0
                           ? 0
                           : static_cast<double>(family.passed) / static_cast<double>(family.instances);
        if (record.scoring == Scoring::ALL) share = family.instances > 0 && family.failed == 0 ? 1 : 0;
        family.points = family.max_points * share;
        student.points += family.points;
        student.max_points += family.max_points;
    }
}

const InstanceRecord* first_failure(const StudentRecord& student) {
    for (const InstanceRecord& result : student.results) {
        if (result.verdict != Verdict::PASSED) return &result;
    }
    return nullptr;
}

std::string instance_name(const InstanceRecord& record) { return instance_label(record); }

std::string first_failure_text(const StudentRecord& student) {
    if (!student.build.ok) return "build failed: " + student.build.first_error;
    if (!student.run_error.empty()) return student.run_error;
    if (const InstanceRecord* failure = first_failure(student)) {
        return instance_name(*failure) + " " + failure->detail;
    }
    if (student.interrupted) return "interrupted";
    return "";
}

std::string points_text(double points) {
    double rounded = std::round(points * 100) / 100;
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", rounded);
    std::string shown = text;
    while (shown.back() == '0') shown.pop_back();
    // The dot ends the loop above, so 100.00 becomes "100." and then "100", not "1"; 7.50 becomes
    // "7.5".
    if (shown.back() == '.') shown.pop_back();
    return shown;
}

double median_points(const ClassRecord& record) {
    std::vector<double> points;
    for (const StudentRecord& student : record.students) points.push_back(student.points);
    if (points.empty()) return 0;
    std::sort(points.begin(), points.end());
    // For 1, 3, 8, 10 middle is 2, and the mean of elements 1 and 2 gives 5.5.
    std::size_t middle = points.size() / 2;
    return points.size() % 2 == 1 ? points[middle] : (points[middle - 1] + points[middle]) / 2;
}
