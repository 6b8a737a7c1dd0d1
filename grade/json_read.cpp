// Reading a json class report back, for --merge: parsed by nlohmann-json,
// the class record taken from the tree. A member of another type than the
// report writes reads as empty, zero or false.
#include <fstream>
#include <sstream>

#include "grade/grade.hpp"
#include "judge/report/json.hpp"

namespace {

// The limit is inclusive: the callback in parse_json accepts a value at depth 64 and refuses one
// at depth 65.
constexpr int MAX_DEPTH = 64;  // a class report nests 5 deep

// A missing key and a member that is no string both give "", so a caller can't tell either from a
// string that is empty in the report.
std::string text_of(const Json& object, const char* key) {
    auto member = object.find(key);
    return member != object.end() && member->is_string() ? member->get<std::string>() : "";
}

// is_number holds for json's integers and fractions alike, and both come back as double, which
// holds a 32-bit seed exactly.
double number_of(const Json& object, const char* key) {
    auto member = object.find(key);
    return member != object.end() && member->is_number() ? member->get<double>() : 0;
}

// Nothing is converted: 1 or "true" in the report reads as false.
bool flag_of(const Json& object, const char* key) {
    auto member = object.find(key);
    return member != object.end() && member->is_boolean() && member->get<bool>();
}

// Goes through number_of, so a missing member counts 0. The sign is tested before the cast because
// converting a negative double to an unsigned type is undefined: -3 gives 0, and 2.7 gives 2.
std::size_t count_of(const Json& object, const char* key) {
    double value = number_of(object, key);
    return value > 0 ? static_cast<std::size_t>(value) : 0;
}

// Returns a reference into object's tree, or to one static empty array, so a caller can loop over
// a missing member without a test. The tree must outlive the loop.
const Json& items_of(const Json& object, const char* key) {
    static const Json none = Json::array();
    auto member = object.find(key);
    return member != object.end() && member->is_array() ? *member : none;
}

InstanceRecord result_from(const Json& json) {
    InstanceRecord result;
    result.family = text_of(json, "family");
    result.seed = static_cast<std::uint32_t>(number_of(json, "seed"));
    result.case_name = text_of(json, "case");
    result.secret = flag_of(json, "secret");
    result.description = text_of(json, "description");
    verdict_from_word(text_of(json, "verdict"), result.verdict);
    result.detail = text_of(json, "detail");
    result.cpu_seconds = number_of(json, "cpu_seconds");
    result.wall_seconds = number_of(json, "wall_seconds");
    result.peak_memory_bytes = count_of(json, "peak_memory_bytes");
    result.replay = text_of(json, "replay");
    // The presence of the member decides, not its text: "input": "" makes a detailed result whose
    // shown input is empty.
    result.detailed = json.contains("input");
    result.shown_input = text_of(json, "input");
    result.shrink_note = text_of(json, "shrink_note");
    result.differences = text_of(json, "differences");
    result.hint = text_of(json, "hint");
    return result;
}

StudentRecord student_from(const Json& json) {
    StudentRecord student;
    student.name = text_of(json, "name");
    auto build = json.find("build");
    // Without a build object the student keeps the defaults of its build record. The end test
    // comes first, since the end iterator can't be dereferenced.
    if (build != json.end() && build->is_object()) {
        student.build.ok = flag_of(*build, "ok");
        student.build.needed = flag_of(*build, "needed");
        student.build.command = text_of(*build, "command");
        student.build.log = text_of(*build, "log");
        student.build.first_error = text_of(*build, "first_error");
    }
    student.points = number_of(json, "points");
    student.max_points = number_of(json, "max_points");
    student.run_error = text_of(json, "run_error");
    student.interrupted = flag_of(json, "interrupted");
    for (const Json& family : items_of(json, "families")) {
        // An element that is no object is passed over, and the rest of the list is still read.
        if (!family.is_object()) continue;
        FamilyScore score;
        score.name = text_of(family, "name");
        score.instances = count_of(family, "instances");
        score.passed = count_of(family, "passed");
        score.failed = count_of(family, "failed");
        score.points = number_of(family, "points");
        score.max_points = number_of(family, "max_points");
        student.families.push_back(score);
    }
    for (const Json& result : items_of(json, "results")) {
        if (result.is_object()) student.results.push_back(result_from(result));
    }
    return student;
}

// The tree of text; on malformed json, or json nested deeper than any
// report: false and why.
bool parse_json(const std::string& text, Json& root, std::string& why) {
    // A callback that returns false makes the parser discard the value, not fail, so Json::parse
    // returns normally. This flag is what tells a cut tree from a whole one.
    bool too_deep = false;
    auto limit = [&too_deep](int depth, Json::parse_event_t, Json&) {
        if (depth > MAX_DEPTH) too_deep = true;
        return !too_deep;  // drop what is too deep, and everything after it
    };
    try {
        root = Json::parse(text, limit);
    } catch (const Json::parse_error& error) {
        // "[json.exception.parse_error.101] parse error at line 1, column 12: ...; last read: '...'":
        // the place and the fault, not the bytes read (they may be anything).
        why = error.what();
        std::size_t at = why.find("line ");
        why = why.substr(at == std::string::npos ? 0 : at);
        why = why.substr(0, why.find("; last read"));
        return false;
    }
    if (too_deep) why = "nesting deeper than " + std::to_string(MAX_DEPTH);
    return !too_deep;
}

}  // namespace

// The record is written only once the text has parsed and named itself a class report, so a false
// return leaves it untouched. Families, secret families and students are appended, so the caller
// should pass a fresh record.
bool read_class_json(const std::string& path, ClassRecord& record, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the report '" + path + "'";
        return false;
    }
    std::stringstream contents;
    contents << file.rdbuf();
    Json root;
    std::string why;
    if (!parse_json(contents.str(), root, why)) {
        error = "'" + path + "' is not json: " + why;
        return false;
    }
    // A bare array or number is valid json too, so the shape of the root is tested as well as its
    // report member.
    if (!root.is_object() || text_of(root, "report") != "factref-judge class") {
        error = "'" + path + "' is not a class report of factref-judge (--grade --report=json)";
        return false;
    }
    std::string variant = text_of(root, "variant");
    // A missing or unknown word is no error here: all but "big" reads as INT64, and below, all but
    // "all" reads as FRACTION.
    record.variant = variant == "big" ? Variant::BIG : Variant::INT64;
    record.base_seed = static_cast<std::uint32_t>(number_of(root, "seed"));
    record.count = static_cast<int>(number_of(root, "count"));
    record.judge_version = text_of(root, "judge_version");
    record.scoring = text_of(root, "scoring") == "all" ? Scoring::ALL : Scoring::FRACTION;
    record.shard = text_of(root, "shard");
    record.class_size = count_of(root, "class_size");
    record.partial = text_of(root, "partial");
    record.accounting = text_of(root, "accounting");
    for (const Json& family : items_of(root, "families")) {
        if (family.is_object())
            record.families.push_back({text_of(family, "name"), number_of(family, "points")});
    }
    for (const Json& family : items_of(root, "secret_families")) {
        if (family.is_string()) record.secret_families.push_back(family.get<std::string>());
    }
    for (const Json& student : items_of(root, "students")) {
        if (student.is_object()) record.students.push_back(student_from(student));
    }
    return true;
}
