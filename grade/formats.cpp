// The class as csv (one row per submission) and json (everything, also what
// --merge reads back), and writing either to a file atomically.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "grade/grade.hpp"
#include "judge/report/escape.hpp"
#include "judge/report/json.hpp"

namespace {

// Writes a ClassRecord in its machine-readable forms. The Json helpers build one object from the
// inside out, results within students within the class, and write_class_json sends it to an open
// stream; write_class_csv flattens each student to one row. write_class_report wraps these and the
// html writer: it writes to a temporary file beside the target and renames it only when everything
// was written, so a reader finds the old report or the new one, not half of one.
Json result_json(const InstanceRecord& result) {
    Json json;
    json["family"] = result.family;
    // A result carries either its seed or its case name, so the key that is present tells a
    // generated instance from a named case.
    if (result.case_name.empty()) {
        json["seed"] = result.seed;
    } else {
        json["case"] = result.case_name;
    }
    // Nothing is left out here for a secret result; the flag only marks it, and add_failure does
    // the hiding in the student's text.
    json["secret"] = result.secret;
    json["description"] = result.description;
    json["verdict"] = verdict_word(result.verdict);
    json["detail"] = result.detail;
    json["cpu_seconds"] = json_number(result.cpu_seconds);
    json["wall_seconds"] = json_number(result.wall_seconds);
    json["peak_memory_bytes"] = result.peak_memory_bytes;
    json["replay"] = result.replay;
    // These keys are absent, not empty, for a failure that was only counted or for a passed
    // instance without details.
    if (result.detailed) {
        json["input"] = result.shown_input;
        json["shrink_note"] = result.shrink_note;
        json["differences"] = result.differences;
        json["hint"] = result.hint;
    }
    return json;
}

Json student_json(const StudentRecord& student) {
    const BuildRecord& build = student.build;
    Json json;
    json["name"] = student.name;
    json["build"] = {{"ok", build.ok},
                     {"needed", build.needed},
                     {"command", build.command},
                     {"log", build.log},
                     {"first_error", build.first_error}};
    json["points"] = json_number(student.points);
    json["max_points"] = json_number(student.max_points);
    json["run_error"] = student.run_error;
    json["interrupted"] = student.interrupted;
    // Set to an array first, so that a student without families gives [] and not null.
    json["families"] = Json::array();
    for (const FamilyScore& family : student.families) {
        json["families"].push_back({{"name", family.name},
                                    {"instances", family.instances},
                                    {"passed", family.passed},
                                    {"failed", family.failed},
                                    {"points", json_number(family.points)},
                                    {"max_points", json_number(family.max_points)}});
    }
    json["results"] = Json::array();
    for (const InstanceRecord& result : student.results) json["results"].push_back(result_json(result));
    return json;
}

// Null tells "does not apply" from a text, as for the shard of a whole class.
Json text_or_null(const std::string& text) { return text.empty() ? Json() : Json(text); }

}  // namespace

// Counts as numbers (a cell "14/16" would be read as a date by a
// spreadsheet): the instances passed beside the instances of all.
void write_class_csv(const ClassRecord& record, std::FILE* out) {
    // The columns here, then two for each family, then the closing ones must keep the order in
    // which the rows below print them.
    std::fputs("name,build,points,max_points,passed,instances,first_failure", out);
    for (const FamilyPoints& family : record.families) {
        std::fprintf(out, ",%s,%s", csv_field(family.family + " passed").c_str(),
                     csv_field(family.family + " instances").c_str());
    }
    // How the sandbox measured, the same in every row (csv has no place for a
    // run's settings that its readers accept); then an incomplete class
    // carries its mark in a last column of every row.
    std::string closing = ",";
    closing += csv_field(record.accounting);
    // The same condition picks the header's ending on the next line; both must change together, or
    // rows and header differ in length.
    if (!record.partial.empty()) closing.append(",").append(csv_field(class_part_text(record)));
    std::fputs(record.partial.empty() ? ",accounting\r\n" : ",accounting,partial\r\n", out);
    for (const StudentRecord& student : record.students) {
        std::size_t passed = 0;
        std::size_t instances = 0;
        for (const FamilyScore& family : student.families) {
            passed += family.passed;
            instances += family.instances;
        }
        std::fprintf(out, "%s,%s,%s,%s,%zu,%zu,%s", csv_field(student.name).c_str(),
                     student.build.ok ? "ok" : "failed", points_text(student.points).c_str(),
                     points_text(student.max_points).c_str(), passed, instances,
                     csv_field(first_failure_text(student)).c_str());
        // Relies on each student holding the families in the order of record.families, since the
        // header was made from those.
        for (const FamilyScore& family : student.families)
            std::fprintf(out, ",%zu,%zu", family.passed, family.instances);
        std::fprintf(out, "%s\r\n", closing.c_str());
    }
}

void write_class_json(const ClassRecord& record, std::FILE* out) {
    Json json;
    json["report"] = "factref-judge class";
    json["judge_version"] = record.judge_version;
    json["variant"] = record.variant == Variant::BIG ? "big" : "64-bit";
    json["seed"] = record.base_seed;
    json["count"] = record.count;
    json["scoring"] = scoring_name(record.scoring);
    json["shard"] = text_or_null(record.shard);
    json["class_size"] = record.class_size;
    json["partial"] = text_or_null(record.partial);
    json["accounting"] = text_or_null(record.accounting);
    json["max_points"] = json_number(class_max_points(record));
    json["families"] = Json::array();
    for (const FamilyPoints& family : record.families)
        json["families"].push_back({{"name", family.family}, {"points", json_number(family.points)}});
    json["secret_families"] = record.secret_families;
    json["students"] = Json::array();
    for (const StudentRecord& student : record.students) json["students"].push_back(student_json(student));
    write_json(json, out);
}

bool write_class_report(const ClassRecord& record, ReportKind kind, const std::string& path,
                        std::string& error) {
    // In the target's own directory, because rename replaces a file atomically only within one
    // file system. The process id keeps two processes from sharing a temporary name.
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
    // The error flag is read before fclose ends the stream. On the next line fclose stands left of
    // the &&, so the file is closed even after a failed write, and a failure to flush the last
    // bytes counts too.
    bool ok = std::ferror(file) == 0;
    ok = std::fclose(file) == 0 && ok;
    // After a failed write the rename is not tried, so an existing report stays as it was.
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write the report '" + path + "': " + std::strerror(errno);
        // Comes after the message is built, since unlink may change errno.
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
