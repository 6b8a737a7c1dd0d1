// The run as TAP version 13, the version that TAP harnesses read (Perl's
// prove, the npm tap-parser): a plan equal to the test lines, one test line
// per instance that ran, and for each failure a diagnostic block in the
// YAMLish subset these harnesses parse: "key: value" lines whose values are
// plain words or double-quoted strings, and literal blocks ("|") without
// indentation or chomping indicators.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "judge/report/escape.hpp"
#include "judge/report/report.hpp"

namespace {

// YAML's printable set (c-printable) less the byte order mark.
bool yaml_printable(char32_t c) {
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c < 0x7f) ||
           (c >= 0xa0 && c <= 0xfffd && c != 0xfeff) || c >= 0x10000;
}

}  // namespace

std::string tap_yaml_string(std::string_view text) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        char32_t c = decode_utf8(text, at, length);
        at += length;
        if (c == INVALID_UTF8) c = REPLACEMENT_CHARACTER;
        char escape[12];
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            default: break;
        }
        if (yaml_printable(c)) {
            append_utf8(out, c);
        } else {
            // \xHH is the one numeric escape that TAP::Harness's reader knows.
            std::snprintf(escape, sizeof escape, c < 0x100 ? "\\x%02x" : "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out + "\"";
}

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// Whether text reads back unchanged from a literal block, once its lines'
// common indentation is taken off: it ends in one line feed (the block's
// default chomping), and every line holds printable characters other than
// tab, not blanks only (TAP::Harness ends a block at a line less indented
// than its first, an empty one included).
bool fits_literal_block(const std::string& text) {
    if (text.empty() || text.back() != '\n') return false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        char32_t c = decode_utf8(text, at, length);
        at += length;
        if (c == INVALID_UTF8 || c == '\t' || c == '\r' || !yaml_printable(c)) return false;
    }
    for (const std::string& line : lines_of(text)) {
        if (line.find_first_not_of(' ') == std::string::npos) return false;
    }
    return true;
}

// "  key: value", the value a literal block when it fits one (the lines'
// common indentation taken off: YAML gives a block without an indentation
// indicator the indentation of its first line), else a quoted string.
void write_text(const char* key, const std::string& text, std::FILE* out) {
    if (!fits_literal_block(text)) {
        std::fprintf(out, "  %s: %s\n", key, tap_yaml_string(text).c_str());
        return;
    }
    std::vector<std::string> lines = lines_of(text);
    std::size_t common = std::string::npos;
    for (const std::string& line : lines) common = std::min(common, line.find_first_not_of(' '));
    std::fprintf(out, "  %s: |\n", key);
    for (const std::string& line : lines) std::fprintf(out, "    %s\n", line.c_str() + common);
}

void write_diagnostics(const InstanceRecord& record, std::FILE* out) {
    std::fputs("  ---\n", out);
    std::fprintf(out, "  verdict: %s\n", verdict_word(record.verdict));
    std::fprintf(out, "  detail: %s\n", tap_yaml_string(record.detail).c_str());
    if (record.input_inline) {
        std::fprintf(out, "  input: %s\n", tap_yaml_string(record.input).c_str());
    } else if (!record.shown_input.empty()) {
        std::fprintf(out, "  input_saved: %s\n", tap_yaml_string(record.shown_input).c_str());
    }
    std::size_t note = record.shrink_note.find_first_not_of(' ');
    if (note != std::string::npos)
        std::fprintf(out, "  shrunk: %s\n", tap_yaml_string(record.shrink_note.substr(note)).c_str());
    std::fprintf(out, "  replay: %s\n", tap_yaml_string(record.replay).c_str());
    if (!record.differences.empty()) write_text("differences", record.differences, out);
    std::fputs("  ...\n", out);
}

}  // namespace

void write_tap_report(const RunRecord& run, std::FILE* out) {
    std::fputs("TAP version 13\n", out);
    for (const std::string& notice : run.notices)
        std::fprintf(out, "# %s\n", tap_description(notice).c_str());
    if (!run.accounting.empty())
        std::fprintf(out, "# measured by %s\n", tap_description(run.accounting).c_str());
    // The plan counts the instances that ran: a stopped or interrupted run
    // says so in a comment, or by bailing out, not by a plan it broke.
    std::fprintf(out, "1..%zu\n", run.results.size());
    if (run.ending == RunEnding::STOPPED)
        std::fprintf(out,
                     "# stopped after %zu failures (--max-failures=%zu): %zu of %zu planned instances ran\n",
                     run.failed(), run.max_failures, run.instances(), run.planned);
    std::size_t number = 0;
    for (const InstanceRecord& record : run.results) {
        ++number;
        bool passed = record.verdict == Verdict::PASSED;
        std::string description = instance_label(record);
        if (!passed) description += ": " + record.detail;
        std::fprintf(out, "%s %zu - %s\n", passed ? "ok" : "not ok", number,
                     tap_description(description).c_str());
        if (!passed) write_diagnostics(record, out);
    }
    if (run.ending == RunEnding::INTERRUPTED) std::fputs("Bail out! interrupted\n", out);
}
