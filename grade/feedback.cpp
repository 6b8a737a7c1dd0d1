// What one student may see: the build, the result of each family and the
// first failures in full. A secret case shows only its name and verdict:
// neither its input nor the expected output leaves the teacher's side.
#include <cstdio>

#include "grade/grade.hpp"
#include "judge/visible.hpp"

namespace {

// Appends format with a and b shown as visible text: nothing a program or a
// file name holds reaches the reader's terminal raw.
void add(std::string& text, const char* format, const std::string& raw_a, const std::string& raw_b = "") {
    std::string a = visible_text(raw_a);
    std::string b = visible_text(raw_b);
    // The first call only measures, so a long text is not cut. The buffer has one byte more for
    // the terminator, which pop_back removes again. A format may hold at most two %s; with one,
    // the second argument is ignored.
    int size = std::snprintf(nullptr, 0, format, a.c_str(), b.c_str());
    std::string line(static_cast<std::size_t>(size) + 1, '\0');
    std::snprintf(line.data(), line.size(), format, a.c_str(), b.c_str());
    line.pop_back();
    text += line;
}

void add_failure(std::string& text, const InstanceRecord& result) {
    add(text, "FAIL %s: %s\n", instance_name(result), result.detail);
    // Must stay ahead of the lines below: the return keeps the instance, input, replay, hint and
    // differences of a secret case out of the text.
    if (result.secret) {
        text += "  (a secret case: its input is not shown)\n";
        return;
    }
    if (!result.detailed || result.shown_input.empty()) return;
    add(text, "  instance: %s\n", result.description);
    add(text, "  input:    %s%s\n", result.shown_input, result.shrink_note);
    add(text, "  replay:   %s\n", result.replay);
    if (!result.hint.empty()) add(text, "  hint:     %s\n", result.hint);
    text += visible_text(result.differences, TextShape::BLOCK);
}

}  // namespace

std::string feedback_text(const ClassRecord& record, const StudentRecord& student) {
    std::string text;
    // Two calls make one line, since add takes two strings at most.
    add(text, "Submission %s: %s", student.name, points_text(student.points));
    add(text, " of %s points (scoring: %s)\n\n", points_text(student.max_points),
        scoring_name(record.scoring));
    if (student.time_factor != 1) {
        char factor[32];
        // %g drops trailing zeros, so a factor of 2 shows as "2" and 1.5 as "1.5".
        std::snprintf(factor, sizeof factor, "%g", student.time_factor);
        add(text, "Language: %s (its CPU limits are %s times the families')\n\n", student.language, factor);
    }
    if (student.build.needed) {
        add(text, "Build: %s\n  %s\n", student.build.ok ? "ok" : "failed", student.build.command);
        if (!student.build.log.empty()) {
            text += visible_text(student.build.log, TextShape::BLOCK);
            // Looks at the raw log, which the check above proved not empty, so that back() is
            // valid. The added line break keeps the next part off the log's last line.
            if (student.build.log.back() != '\n') text += '\n';
        }
        text += '\n';
    }
    // A submission that was not built or not started ends here, without a table of families that
    // would show nothing but failures.
    if (!student.build.ok) {
        add(text, "Not judged: %s\n", student.build.first_error);
        return text;
    }
    if (!student.run_error.empty()) {
        add(text, "Not judged: %s\n", student.run_error);
        return text;
    }
    text += "family        passed  failed  points\n";
    for (const FamilyScore& family : student.families) {
        char line[256];
        std::snprintf(line, sizeof line, "%s %7zu %7zu  %s/%s\n",
                      pad_right(visible_text(family.name), 12).c_str(), family.passed, family.failed,
                      points_text(family.points).c_str(), points_text(family.max_points).c_str());
        text += line;
    }
    bool any = false;
    for (const InstanceRecord& result : student.results) {
        if (result.verdict == Verdict::PASSED || !result.detailed) continue;
        // The heading is written with the first detailed failure, so a student without one does
        // not see an empty section.
        if (!any) text += "\nThe first failures of each family:\n";
        any = true;
        add_failure(text, result);
    }
    std::size_t brief = 0;
    // Each comparison adds 0 or 1. This counts exactly the failures the loop above skipped for not
    // being detailed.
    for (const InstanceRecord& result : student.results)
        brief += result.verdict != Verdict::PASSED && !result.detailed;
    if (brief > 0) {
        text += '\n';
        text += std::to_string(brief);
        text += " more failing instances are not shown in full.\n";
    }
    if (student.interrupted) text += "\nThe grading was interrupted before every instance ran.\n";
    return text;
}
