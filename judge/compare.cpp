/*
 * Turns the outcome of a child run into one verdict and into text for a reader. classify_run
 * settles start failures and limits first and only then compares output, status and standard
 * error; verdict_line takes that verdict with the same expected result, run and limits and adds
 * the figures. first_difference_text works on two texts alone: it finds the first differing byte,
 * cuts the line around it out of both and shows the lines escaped. Nothing is kept between calls.
 */
#include "judge/compare.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A run that died or failed after growing to half the address-space limit is
// taken to have hit it: the limit shows as a failed allocation, which ends a
// program with SIGABRT, SIGSEGV or an exit status of its own.
bool looks_like_memory_limit(const Expected& expected, const ChildResult& result, const Limits& limits) {
    if (limits.memory_bytes == 0) return false;
    // Ending with the expected status is no failure, so a correct program that merely uses much
    // memory is not caught here. With a limit of 256 MiB, a failed run counts from a peak of
    // 131072 kB upwards.
    bool failed = result.end == ChildEnd::SIGNALED ||
                  (result.end == ChildEnd::EXITED && result.exit_status != expected.status);
    double peak_bytes = static_cast<double>(result.max_rss_kb) * 1024.0;
    return failed && peak_bytes >= static_cast<double>(limits.memory_bytes) / 2;
}

std::string escape_char(unsigned char c) {
    switch (c) {
        case '\n': return "\\n";
        case '\t': return "\\t";
        case '\r': return "\\r";
        case '\v': return "\\v";
        case '\f': return "\\f";
        case '\0': return "\\0";
        case '\\': return "\\\\";
        case '"': return "\\\"";
        default: break;
    }
    // Bytes from 0x7f up are written one by one, so a UTF-8 letter of two bytes appears as two
    // \xHH groups, such as \xc3\xa9.
    if (c < 0x20 || c >= 0x7f) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        return hex;
    }
    return std::string(1, static_cast<char>(c));
}

struct TextLine {
    bool present;      // false past the end of the text
    std::string text;  // without its line feed
    bool terminated;   // ends with a line feed
};

// A start at the very end gives an absent line, not an empty one: in "a\n" nothing begins at 2,
// while in "a\n\n" an empty terminated line does.
TextLine line_at(const std::string& text, std::size_t start) {
    if (start >= text.size()) return {false, "", false};
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) return {true, text.substr(start), false};
    return {true, text.substr(start, end - start), true};
}

std::string shown_line(const TextLine& line, const std::string& label, std::size_t number) {
    if (!line.present) {
        return number == 1
                   ? "(nothing: the " + label + " is empty)"
                   : "(nothing: the " + label + " ends after line " + std::to_string(number - 1) + ")";
    }
    if (line.text.empty()) return line.terminated ? "(an empty line)" : "(nothing)";
    return escape_text(line.text) + (line.terminated ? "" : "   [no line feed]");
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

}  // namespace

const char* verdict_name(Verdict verdict) {
    switch (verdict) {
        case Verdict::PASSED: return "passed";
        case Verdict::WRONG_OUTPUT: return "wrong output";
        case Verdict::WRONG_STATUS: return "wrong status";
        case Verdict::WRONG_STDERR: return "wrong standard error";
        case Verdict::TIME_LIMIT: return "time limit";
        case Verdict::MEMORY_LIMIT: return "memory limit";
        case Verdict::OUTPUT_LIMIT: return "output limit";
        case Verdict::CRASH: return "crash";
        case Verdict::NOT_STARTED: return "could not start";
    }
    return "?";
}

Verdict classify_run(const Expected& expected, const ChildResult& result, const Limits& limits) {
    // These endings decide the verdict whatever the program wrote. Both the wall clock and the
    // processor limit are reported as the time limit.
    switch (result.end) {
        case ChildEnd::NOT_STARTED: return Verdict::NOT_STARTED;
        case ChildEnd::TIME_LIMIT: return Verdict::TIME_LIMIT;
        case ChildEnd::OUTPUT_LIMIT: return Verdict::OUTPUT_LIMIT;
        case ChildEnd::CPU_LIMIT: return Verdict::TIME_LIMIT;
        case ChildEnd::MEMORY_LIMIT: return Verdict::MEMORY_LIMIT;
        case ChildEnd::PROCESS_LIMIT:
        case ChildEnd::SCRATCH_LIMIT: return Verdict::CRASH;
        default: break;
    }
    // This has to come before the signal and output tests, or an abort after a failed allocation
    // would be reported as a crash or as wrong output.
    if (looks_like_memory_limit(expected, result, limits)) return Verdict::MEMORY_LIMIT;
    if (result.end == ChildEnd::SIGNALED) return Verdict::CRASH;
    // Output is compared before the status, so a run with both wrong is reported as wrong output.
    if (result.out != expected.out) return Verdict::WRONG_OUTPUT;
    if (result.exit_status != expected.status) return Verdict::WRONG_STATUS;
    if (!limits.ignore_stderr && result.err != expected.err) return Verdict::WRONG_STDERR;
    return Verdict::PASSED;
}

std::string verdict_line(Verdict verdict, const Expected& expected, const ChildResult& result,
                         const Limits& limits) {
    std::string line = verdict_name(verdict);
    switch (verdict) {
        case Verdict::WRONG_STATUS:
            line += ": expected " + std::to_string(expected.status) + ", got " +
                    std::to_string(result.exit_status);
            break;
        case Verdict::TIME_LIMIT: line += " (" + seconds_text(limits.time_seconds) + ")"; break;
        case Verdict::MEMORY_LIMIT:
            // The limit is in bytes and the peak in kilobytes, hence shifts by 20 and by 10. Both
            // round down: 268435456 bytes show as 256 MiB.
            line += " (" + std::to_string(limits.memory_bytes >> 20) + " MiB; peak resident " +
                    std::to_string(result.max_rss_kb >> 10) + " MiB)";
            break;
        case Verdict::OUTPUT_LIMIT:
            line += " (more than " + std::to_string(limits.output_bytes) + " bytes; " +
                    std::to_string(expected.out.size() + expected.err.size()) + " expected)";
            break;
        case Verdict::CRASH: line += " with " + signal_name(result.signal_number); break;
        case Verdict::NOT_STARTED:
            // With no error number recorded, ENOEXEC supplies the message, since strerror(0) would
            // describe success.
            line += std::string(": ") + std::strerror(result.start_error != 0 ? result.start_error : ENOEXEC);
            break;
        default: break;
    }
    return line;
}

std::size_t first_differing_line(const std::string& expected, const std::string& actual) {
    std::size_t line = 1;
    for (std::size_t i = 0;; ++i) {
        bool expected_ends = i >= expected.size();
        bool actual_ends = i >= actual.size();
        if (expected_ends && actual_ends) return 0;
        if (expected_ends || actual_ends || expected[i] != actual[i]) return line;
        if (expected[i] == '\n') ++line;
    }
}

std::string first_difference_text(const std::string& expected, const std::string& actual,
                                  const char* stream_name) {
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    if (at == expected.size() && at == actual.size()) return "";
    // The search for the preceding line feed begins at at - 1, so a difference on a line feed
    // itself belongs to the line it ends. At 0 that index would wrap around, hence the test. For
    // "ab\ncd" and "ab\nce", at is 4, the line feed is at 2 and start becomes 3.
    std::size_t start = at == 0 ? 0 : expected.rfind('\n', at - 1);
    start = start == std::string::npos || at == 0 ? 0 : start + 1;
    const std::size_t number = first_differing_line(expected, actual);
    // Both texts are equal before at, and start is not beyond at, so one offset marks the same
    // line in both.
    TextLine want = line_at(expected, start);
    TextLine got = line_at(actual, start);
    std::string label = std::string(stream_name);
    std::string text = "    line " + std::to_string(number) + " of " + label + ":\n";
    text += "      expected: " + shown_line(want, "expected " + label, number) + "\n";
    text += "      actual:   " + shown_line(got, label, number) + "\n";
    if (want.present && got.present) {
        // The column is measured on the escaped text because that is what is printed: a tab before
        // the difference moves the caret by two places. The 16 blanks below match the width of "
        // expected: ".
        std::size_t column = escape_text(expected.substr(start, at - start)).size();
        text += "                " + std::string(column, ' ') + "^\n";
    }
    return text;
}

std::string escape_text(const std::string& text) {
    std::string escaped;
    // The cast keeps bytes above 0x7f from becoming negative, which would upset the range test and
    // the hex digits in escape_char.
    for (char c : text) escaped += escape_char(static_cast<unsigned char>(c));
    return escaped;
}
