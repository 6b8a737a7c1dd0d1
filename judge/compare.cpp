#include "judge/compare.hpp"

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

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

// The signals whose default action ends a program as a fault or a kill: a
// shell reports a program's death by one of them as exit status 128 + n.
bool is_fatal_signal(int number) {
    for (int fatal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGKILL, SIGXCPU, SIGXFSZ})
        if (number == fatal) return true;
    return false;
}

// The first line of a sanitizer's report on standard error, or empty.
std::string sanitizer_report(const std::string& err) {
    static const char* const MARKS[] = {
        "ERROR: AddressSanitizer",  "ERROR: LeakSanitizer",      "WARNING: MemorySanitizer",
        "WARNING: ThreadSanitizer", "ERROR: HWAddressSanitizer", ": runtime error: ",
    };
    for (const char* mark : MARKS) {
        std::size_t at = err.find(mark);
        if (at == std::string::npos) continue;
        std::size_t start = err.rfind('\n', at);
        start = start == std::string::npos ? 0 : start + 1;
        std::size_t end = err.find('\n', at);
        std::string line = err.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (line.size() > 100) line = line.substr(0, 100) + "...";
        return line;
    }
    return "";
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
        case Verdict::PROCESS_LIMIT: return "process limit";
        case Verdict::SCRATCH_LIMIT: return "scratch limit";
        case Verdict::NOT_STARTED: return "could not start";
    }
    return "?";
}

LimitKind limit_hit(const ChildResult& result, const Limits& limits) {
    switch (result.end) {
        case ChildEnd::CPU_LIMIT: return LimitKind::CPU;
        case ChildEnd::MEMORY_LIMIT: return LimitKind::MEMORY;
        case ChildEnd::OUTPUT_LIMIT: return LimitKind::OUTPUT;
        case ChildEnd::PROCESS_LIMIT: return LimitKind::PROCESSES;
        case ChildEnd::SCRATCH_LIMIT: return LimitKind::SCRATCH;
        case ChildEnd::NOT_STARTED: return LimitKind::NONE;
        case ChildEnd::TIME_LIMIT:
        case ChildEnd::EXITED:
        case ChildEnd::SIGNALED: break;
    }
    // A runner that limits each process's CPU time ends it with SIGXCPU, or
    // with SIGKILL a second later; a run may also end on its own or at the
    // wall-clock backstop after the CPU time it was allowed.
    bool over_cpu = limits.cpu_seconds > 0 && result.cpu_seconds > limits.cpu_seconds;
    bool killed_for_cpu = result.end == ChildEnd::SIGNALED && limits.cpu_seconds > 0 &&
                          (result.signal_number == SIGXCPU ||
                           (result.signal_number == SIGKILL && result.cpu_seconds >= limits.cpu_seconds));
    if (over_cpu || killed_for_cpu) return LimitKind::CPU;
    if (result.end == ChildEnd::TIME_LIMIT) return LimitKind::WALL;
    return LimitKind::NONE;
}

int fatal_signal(const Expected& expected, const ChildResult& result) {
    if (result.end == ChildEnd::SIGNALED) return result.signal_number;
    if (result.end == ChildEnd::EXITED && result.exit_status != expected.status && result.exit_status > 128 &&
        is_fatal_signal(result.exit_status - 128))
        return result.exit_status - 128;
    return 0;
}

Verdict classify_run(const Expected& expected, const ChildResult& result, const Limits& limits) {
    if (result.end == ChildEnd::NOT_STARTED) return Verdict::NOT_STARTED;
    switch (limit_hit(result, limits)) {
        case LimitKind::CPU:
        case LimitKind::WALL: return Verdict::TIME_LIMIT;
        case LimitKind::MEMORY: return Verdict::MEMORY_LIMIT;
        case LimitKind::OUTPUT: return Verdict::OUTPUT_LIMIT;
        case LimitKind::PROCESSES: return Verdict::PROCESS_LIMIT;
        case LimitKind::SCRATCH: return Verdict::SCRATCH_LIMIT;
        case LimitKind::NONE: break;
    }
    if (fatal_signal(expected, result) != 0) return Verdict::CRASH;
    if (result.out != expected.out) return Verdict::WRONG_OUTPUT;
    if (result.exit_status != expected.status) return Verdict::WRONG_STATUS;
    if (!limits.ignore_stderr && result.err != expected.err) return Verdict::WRONG_STDERR;
    return Verdict::PASSED;
}

Cause cause_of(Verdict verdict, const Expected& expected, const ChildResult& result, const Limits& limits) {
    Cause cause;
    cause.verdict = verdict;
    if (verdict == Verdict::TIME_LIMIT) cause.limit = limit_hit(result, limits);
    if (verdict == Verdict::CRASH) cause.signal = fatal_signal(expected, result);
    return cause;
}

bool same_cause(const Cause& a, const Cause& b) {
    return a.verdict == b.verdict && a.limit == b.limit && a.signal == b.signal;
}

std::size_t peak_memory_of(const ChildResult& result) {
    if (result.peak_memory_bytes != 0) return result.peak_memory_bytes;
    return result.max_rss_kb > 0 ? static_cast<std::size_t>(result.max_rss_kb) * 1024 : 0;
}

std::string bytes_text(std::size_t bytes) {
    static const char* const UNITS[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    double value = static_cast<double>(bytes);
    while (value >= 1024 && unit < 4) {
        value /= 1024;
        ++unit;
    }
    char text[48];
    if (unit == 0 || value == static_cast<double>(static_cast<std::size_t>(value))) {
        std::snprintf(text, sizeof text, "%.0f %s", value, UNITS[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, UNITS[unit]);
    }
    return text;
}

std::string verdict_line(Verdict verdict, const Expected& expected, const ChildResult& result,
                         const Limits& limits) {
    std::string line = verdict_name(verdict);
    switch (verdict) {
        case Verdict::WRONG_STATUS:
            line += ": expected " + std::to_string(expected.status) + ", got " +
                    std::to_string(result.exit_status);
            break;
        case Verdict::TIME_LIMIT:
            if (limit_hit(result, limits) == LimitKind::CPU) {
                line += " (CPU " + seconds_text(limits.cpu_seconds) + ")";
            } else {
                char cpu[32];
                std::snprintf(cpu, sizeof cpu, "%.2f s", result.cpu_seconds);
                line += " (wall-clock backstop " + seconds_text(limits.wall_seconds) + "; it used " + cpu +
                        " of CPU: it waited rather than computed)";
            }
            break;
        case Verdict::MEMORY_LIMIT:
            line += " (peak " + bytes_text(peak_memory_of(result)) + ", limit " +
                    bytes_text(limits.memory_bytes) + ")";
            break;
        case Verdict::OUTPUT_LIMIT:
            line += " (more than " + std::to_string(limits.output_bytes) + " bytes; " +
                    std::to_string(expected.out.size() + (limits.ignore_stderr ? 0 : expected.err.size())) +
                    " expected)";
            break;
        case Verdict::CRASH: {
            int signal = fatal_signal(expected, result);
            line += " with " + signal_name(signal);
            if (result.end == ChildEnd::EXITED) {
                line += " (exit status " + std::to_string(result.exit_status) + " = 128 + " +
                        std::to_string(signal) + ": how a shell reports that its program died)";
            }
            break;
        }
        case Verdict::NOT_STARTED:
            line += std::string(": ") + std::strerror(result.start_error != 0 ? result.start_error : ENOEXEC);
            break;
        default: break;
    }
    return line;
}

std::string hint_line(Verdict verdict, const ChildResult& result, std::size_t input_size) {
    if (verdict == Verdict::PASSED || verdict == Verdict::NOT_STARTED) return "";
    if (!result.refused_call.empty())
        return "the program called " + result.refused_call + ", which the judge refuses";
    std::string report = sanitizer_report(result.err);
    if (!report.empty()) return "standard error holds a sanitizer's report: " + report;
    bool ended = result.end == ChildEnd::EXITED || result.end == ChildEnd::SIGNALED ||
                 result.end == ChildEnd::MEMORY_LIMIT || result.end == ChildEnd::PROCESS_LIMIT;
    if (ended && input_size > 0 && result.stdin_offset == 0)
        return "it ended before reading any of its input (from standard input)";
    return "";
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
    std::size_t start = at == 0 ? 0 : expected.rfind('\n', at - 1);
    start = start == std::string::npos || at == 0 ? 0 : start + 1;
    const std::size_t number = first_differing_line(expected, actual);
    TextLine want = line_at(expected, start);
    TextLine got = line_at(actual, start);
    std::string label = std::string(stream_name);
    std::string text = "    line " + std::to_string(number) + " of " + label + ":\n";
    text += "      expected: " + shown_line(want, "expected " + label, number) + "\n";
    text += "      actual:   " + shown_line(got, label, number) + "\n";
    if (want.present && got.present) {
        std::size_t column = escape_text(expected.substr(start, at - start)).size();
        text += "                " + std::string(column, ' ') + "^\n";
    }
    return text;
}

std::string escape_text(const std::string& text) {
    std::string escaped;
    for (char c : text) escaped += escape_char(static_cast<unsigned char>(c));
    return escaped;
}
