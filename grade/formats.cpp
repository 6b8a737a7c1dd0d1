// The class as csv (one row per submission) and json (everything, also what
// --merge reads back), and writing either to a file atomically.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "grade/grade.hpp"
#include "judge/report/escape.hpp"

namespace {

std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

const char* boolean(bool value) { return value ? "true" : "false"; }

void write_result(const InstanceRecord& result, std::FILE* out) {
    std::fprintf(out, "{\"family\": %s, ", json_string(result.family).c_str());
    if (result.case_name.empty()) {
        std::fprintf(out, "\"seed\": %u, ", result.seed);
    } else {
        std::fprintf(out, "\"case\": %s, ", json_string(result.case_name).c_str());
    }
    std::fprintf(
        out,
        "\"secret\": %s, \"description\": %s, \"verdict\": \"%s\", \"detail\": %s, \"cpu_seconds\": %s, "
        "\"wall_seconds\": %s, \"peak_memory_bytes\": %zu, \"replay\": %s",
        boolean(result.secret), json_string(result.description).c_str(), verdict_word(result.verdict),
        json_string(result.detail).c_str(), number(result.cpu_seconds).c_str(),
        number(result.wall_seconds).c_str(), result.peak_memory_bytes, json_string(result.replay).c_str());
    if (result.detailed) {
        std::fprintf(out, ", \"input\": %s, \"shrink_note\": %s, \"differences\": %s",
                     json_string(result.shown_input).c_str(), json_string(result.shrink_note).c_str(),
                     json_string(result.differences).c_str());
    }
    std::fputc('}', out);
}

void write_student(const StudentRecord& student, std::FILE* out) {
    const BuildRecord& build = student.build;
    std::fprintf(
        out,
        "    {\"name\": %s,\n     \"build\": {\"ok\": %s, \"needed\": %s, \"command\": %s, \"log\": %s, "
        "\"first_error\": %s},\n",
        json_string(student.name).c_str(), boolean(build.ok), boolean(build.needed),
        json_string(build.command).c_str(), json_string(build.log).c_str(),
        json_string(build.first_error).c_str());
    std::fprintf(out, "     \"points\": %s, \"max_points\": %s, \"run_error\": %s, \"interrupted\": %s,\n",
                 number(student.points).c_str(), number(student.max_points).c_str(),
                 json_string(student.run_error).c_str(), boolean(student.interrupted));
    std::fputs("     \"families\": [", out);
    for (std::size_t f = 0; f < student.families.size(); ++f) {
        const FamilyScore& family = student.families[f];
        std::fprintf(out,
                     "%s{\"name\": %s, \"instances\": %zu, \"passed\": %zu, \"failed\": %zu, \"points\": %s, "
                     "\"max_points\": %s}",
                     f == 0 ? "" : ", ", json_string(family.name).c_str(), family.instances, family.passed,
                     family.failed, number(family.points).c_str(), number(family.max_points).c_str());
    }
    std::fputs("],\n     \"results\": [", out);
    for (std::size_t r = 0; r < student.results.size(); ++r) {
        std::fputs(r == 0 ? "\n      " : ",\n      ", out);
        write_result(student.results[r], out);
    }
    std::fputs("]}", out);
}

}  // namespace

void write_class_csv(const ClassRecord& record, std::FILE* out) {
    std::fputs("name,build,points,max_points,passed,failed,first_failure", out);
    for (const FamilyPoints& family : record.families)
        std::fprintf(out, ",%s", csv_field(family.family + " passed").c_str());
    // An incomplete class carries its mark in a last column of every row.
    std::string partial;
    if (!record.partial.empty()) partial.append(",").append(csv_field(class_part_text(record)));
    std::fputs(record.partial.empty() ? "\r\n" : ",partial\r\n", out);
    for (const StudentRecord& student : record.students) {
        std::size_t passed = 0;
        std::size_t failed = 0;
        for (const FamilyScore& family : student.families) {
            passed += family.passed;
            failed += family.failed;
        }
        std::fprintf(out, "%s,%s,%s,%s,%zu,%zu,%s", csv_field(student.name).c_str(),
                     student.build.ok ? "ok" : "failed", points_text(student.points).c_str(),
                     points_text(student.max_points).c_str(), passed, failed,
                     csv_field(first_failure_text(student)).c_str());
        for (const FamilyScore& family : student.families) std::fprintf(out, ",%zu", family.passed);
        std::fprintf(out, "%s\r\n", partial.c_str());
    }
}

void write_class_json(const ClassRecord& record, std::FILE* out) {
    std::fprintf(
        out,
        "{\"report\": \"factref-judge class\", \"judge_version\": %s, \"variant\": \"%s\", \"seed\": %u, "
        "\"count\": %d, \"scoring\": \"%s\", \"shard\": %s, \"class_size\": %zu, \"partial\": %s, "
        "\"max_points\": %s,\n",
        json_string(record.judge_version).c_str(), record.variant == Variant::BIG ? "big" : "64-bit",
        record.base_seed, record.count, scoring_name(record.scoring),
        record.shard.empty() ? "null" : json_string(record.shard).c_str(), record.class_size,
        record.partial.empty() ? "null" : json_string(record.partial).c_str(),
        number(class_max_points(record)).c_str());
    std::fputs(" \"families\": [", out);
    for (std::size_t f = 0; f < record.families.size(); ++f) {
        std::fprintf(out, "%s{\"name\": %s, \"points\": %s}", f == 0 ? "" : ", ",
                     json_string(record.families[f].family).c_str(),
                     number(record.families[f].points).c_str());
    }
    std::fputs("],\n \"secret_families\": [", out);
    for (std::size_t f = 0; f < record.secret_families.size(); ++f)
        std::fprintf(out, "%s%s", f == 0 ? "" : ", ", json_string(record.secret_families[f]).c_str());
    std::fputs("],\n \"students\": [\n", out);
    for (std::size_t s = 0; s < record.students.size(); ++s) {
        write_student(record.students[s], out);
        std::fputs(s + 1 < record.students.size() ? ",\n" : "\n", out);
    }
    std::fputs(" ]}\n", out);
}

bool write_class_report(const ClassRecord& record, ReportKind kind, const std::string& path,
                        std::string& error) {
    std::string temporary = path + ".tmp-" + std::to_string(getpid());
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write the report '" + path + "': " + std::strerror(errno);
        return false;
    }
    switch (kind) {
        case ReportKind::CSV: write_class_csv(record, file); break;
        case ReportKind::JSON: write_class_json(record, file); break;
        case ReportKind::HTML: write_class_html(record, file); break;
    }
    bool ok = std::ferror(file) == 0;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write the report '" + path + "': " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
