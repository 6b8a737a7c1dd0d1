// Reading a json class report back, for --merge: a small reader of JSON
// (RFC 8259) into a tree, and the class record taken from the tree.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "grade/grade.hpp"

namespace {

struct Json {
    enum Type { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT } type = NUL;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::string> keys;  // an object's members: keys[i] names values[i]
    std::vector<Json> values;

    const Json* get(const std::string& key) const {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i] == key) return &values[i];
        }
        return nullptr;
    }
};

constexpr int MAX_DEPTH = 64;

struct Parser {
    const std::string& text;
    std::size_t at = 0;
    std::string error;

    void skip() {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            ++at;
    }
    bool fail(const char* what) {
        if (error.empty()) error = std::string(what) + " at byte " + std::to_string(at);
        return false;
    }
    bool literal(const char* word) {
        std::string w = word;
        if (text.compare(at, w.size(), w) != 0) return fail("unexpected text");
        at += w.size();
        return true;
    }
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    bool hex4(unsigned& code) {
        if (at + 4 > text.size()) return fail("a short \\u escape");
        code = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text[at++];
            unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                             : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                             : c >= 'A' && c <= 'F' ? static_cast<unsigned>(c - 'A' + 10)
                                                    : 16;
            if (digit == 16) return fail("a bad \\u escape");
            code = code * 16 + digit;
        }
        return true;
    }
    bool string(std::string& out) {
        ++at;  // the quote
        while (at < text.size() && text[at] != '"') {
            char c = text[at++];
            if (static_cast<unsigned char>(c) < 0x20) return fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= text.size()) break;
            char e = text[at++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned code = 0;
                    if (!hex4(code)) return false;
                    if (code >= 0xd800 && code < 0xdc00 && text.compare(at, 2, "\\u") == 0) {
                        at += 2;
                        unsigned low = 0;
                        if (!hex4(low)) return false;
                        code = low >= 0xdc00 && low < 0xe000
                                   ? 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00)
                                   : 0xfffd;
                    } else if (code >= 0xd800 && code < 0xe000) {
                        code = 0xfffd;
                    }
                    append_utf8(out, code);
                    break;
                }
                default: return fail("a bad escape");
            }
        }
        if (at >= text.size()) return fail("an unterminated string");
        ++at;
        return true;
    }
    bool value(Json& out, int depth) {
        if (depth > MAX_DEPTH) return fail("nesting too deep");
        skip();
        if (at >= text.size()) return fail("the end of the file");
        char c = text[at];
        if (c == '{') {
            out.type = Json::OBJECT;
            ++at;
            skip();
            if (at < text.size() && text[at] == '}') return ++at, true;
            for (;;) {
                skip();
                if (at >= text.size() || text[at] != '"') return fail("a member name expected");
                out.keys.emplace_back();
                out.values.emplace_back();
                if (!string(out.keys.back())) return false;
                skip();
                if (at >= text.size() || text[at] != ':') return fail("':' expected");
                ++at;
                if (!value(out.values.back(), depth + 1)) return false;
                skip();
                if (at < text.size() && text[at] == ',') {
                    ++at;
                } else if (at < text.size() && text[at] == '}') {
                    return ++at, true;
                } else {
                    return fail("',' or '}' expected");
                }
            }
        }
        if (c == '[') {
            out.type = Json::ARRAY;
            ++at;
            skip();
            if (at < text.size() && text[at] == ']') return ++at, true;
            for (;;) {
                out.items.emplace_back();
                if (!value(out.items.back(), depth + 1)) return false;
                skip();
                if (at < text.size() && text[at] == ',') {
                    ++at;
                } else if (at < text.size() && text[at] == ']') {
                    return ++at, true;
                } else {
                    return fail("',' or ']' expected");
                }
            }
        }
        if (c == '"') {
            out.type = Json::STRING;
            return string(out.text);
        }
        if (c == 't' || c == 'f') {
            out.type = Json::BOOL;
            out.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') return literal("null");
        const char* start = text.c_str() + at;
        char* end = nullptr;
        out.number = std::strtod(start, &end);
        if (end == start || !std::isfinite(out.number)) return fail("a value expected");
        out.type = Json::NUMBER;
        at += static_cast<std::size_t>(end - start);
        return true;
    }
};

std::string text_of(const Json& object, const char* key) {
    const Json* value = object.get(key);
    return value != nullptr && value->type == Json::STRING ? value->text : "";
}

double number_of(const Json& object, const char* key) {
    const Json* value = object.get(key);
    return value != nullptr && value->type == Json::NUMBER ? value->number : 0;
}

bool flag_of(const Json& object, const char* key) {
    const Json* value = object.get(key);
    return value != nullptr && value->type == Json::BOOL && value->boolean;
}

std::size_t count_of(const Json& object, const char* key) {
    double value = number_of(object, key);
    return value > 0 ? static_cast<std::size_t>(value) : 0;
}

const std::vector<Json>& items_of(const Json& object, const char* key) {
    static const std::vector<Json> none;
    const Json* value = object.get(key);
    return value != nullptr && value->type == Json::ARRAY ? value->items : none;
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
    result.detailed = json.get("input") != nullptr;
    result.shown_input = text_of(json, "input");
    result.shrink_note = text_of(json, "shrink_note");
    result.differences = text_of(json, "differences");
    return result;
}

StudentRecord student_from(const Json& json) {
    StudentRecord student;
    student.name = text_of(json, "name");
    if (const Json* build = json.get("build")) {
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
        FamilyScore score;
        score.name = text_of(family, "name");
        score.instances = count_of(family, "instances");
        score.passed = count_of(family, "passed");
        score.failed = count_of(family, "failed");
        score.points = number_of(family, "points");
        score.max_points = number_of(family, "max_points");
        student.families.push_back(score);
    }
    for (const Json& result : items_of(json, "results")) student.results.push_back(result_from(result));
    return student;
}

}  // namespace

bool read_class_json(const std::string& path, ClassRecord& record, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the report '" + path + "'";
        return false;
    }
    std::stringstream contents;
    contents << file.rdbuf();
    std::string text = contents.str();
    Parser parser{text, 0, {}};
    Json root;
    bool ok = parser.value(root, 0);
    parser.skip();
    if (ok && parser.at != text.size()) ok = parser.fail("text after the value");
    if (!ok) {
        error = "'" + path + "' is not json: " + parser.error;
        return false;
    }
    if (root.type != Json::OBJECT || text_of(root, "report") != "factref-judge class") {
        error = "'" + path + "' is not a class report of factref-judge (--grade --report=json)";
        return false;
    }
    std::string variant = text_of(root, "variant");
    record.variant = variant == "big" ? Variant::BIG : Variant::INT64;
    record.base_seed = static_cast<std::uint32_t>(number_of(root, "seed"));
    record.count = static_cast<int>(number_of(root, "count"));
    record.judge_version = text_of(root, "judge_version");
    record.scoring = text_of(root, "scoring") == "all" ? Scoring::ALL : Scoring::FRACTION;
    record.shard = text_of(root, "shard");
    record.class_size = count_of(root, "class_size");
    record.partial = text_of(root, "partial");
    for (const Json& family : items_of(root, "families"))
        record.families.push_back({text_of(family, "name"), number_of(family, "points")});
    for (const Json& family : items_of(root, "secret_families")) {
        if (family.type == Json::STRING) record.secret_families.push_back(family.text);
    }
    for (const Json& student : items_of(root, "students")) record.students.push_back(student_from(student));
    return true;
}
