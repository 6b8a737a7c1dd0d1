/*
 * Turns the raw result of one run into a verdict and into the lines that explain it. limit_hit and
 * fatal_signal read how the run ended; classify_run asks them first and compares output and status
 * only when neither explains the end. cause_of and verdict_line ask the same two functions again,
 * so the limit or signal they name agrees with the verdict only if they get the same expected
 * result, run result and limits. hint_line and first_difference_text add detail from the texts of
 * the run. No state is kept between calls.
 */
#include "judge/compare.hpp"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "bignum/digit_buffer.hpp"
#include "textio/status.hpp"

namespace {

struct TextLine {
    bool present;      // false past the end of the text
    std::string text;  // without its line feed
    bool terminated;   // ends with a line feed
};

// For "a\nb", start 0 gives "a" terminated, start 2 gives "b" unterminated and start 3 gives no
// line. A start just past a final line feed is also past the end, so "a\n" has one line, not two.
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
    // Without the mark, "42" and "42\n" would look the same in a report although they differ.
    return visible_line(line.text) + (line.terminated ? "" : "   [no line feed]");
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// The signals whose default action ends a program as a fault or a kill: a
// shell reports a program's death by one of them as exit status 128 + n.
bool is_fatal_signal(int number) {
    // SIGTERM and SIGINT are not listed, so an exit status of 143 or 130 stays an ordinary status.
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
    // The order of the list decides, not the order in the text: an earlier mark wins even when a
    // later one stands further up in standard error.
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

LimitKind limit_hit(const ChildResult& result, const Limits& limits) {
    // Where the runner itself names a limit, its word is taken; only the last three cases go on to
    // the checks of CPU time below.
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
    // With a limit of 2 s, SIGKILL after exactly 2.0 s counts as CPU though over_cpu is false,
    // while SIGKILL after 0.4 s does not, and classify_run calls it a crash. SIGXCPU counts
    // whatever time was used.
    bool killed_for_cpu = result.end == ChildEnd::SIGNALED && limits.cpu_seconds > 0 &&
                          (result.signal_number == SIGXCPU ||
                           (result.signal_number == SIGKILL && result.cpu_seconds >= limits.cpu_seconds));
    if (over_cpu || killed_for_cpu) return LimitKind::CPU;
    // Comes after the CPU test, so a run stopped at the backstop that had also exceeded its CPU
    // time is reported as CPU.
    if (result.end == ChildEnd::TIME_LIMIT) return LimitKind::WALL;
    return LimitKind::NONE;
}

int fatal_signal(const Expected& expected, const ChildResult& result) {
    if (result.end == ChildEnd::SIGNALED) return result.signal_number;
    // Status 139 gives 11, SIGSEGV, when another status was expected. When 139 itself is expected,
    // it is an answer to compare and not a death.
    if (result.end == ChildEnd::EXITED && result.exit_status != expected.status && result.exit_status > 128 &&
        is_fatal_signal(result.exit_status - 128))
        return result.exit_status - 128;
    return 0;
}

Verdict classify_run(const Expected& expected, const ChildResult& result, const Limits& limits) {
    if (result.end == ChildEnd::NOT_STARTED) return Verdict::NOT_STARTED;
    // Limits go before crashes because CPU time may be enforced by a signal: a run ended by
    // SIGXCPU would otherwise be a crash.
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

// Sets limit and signal only for the verdicts they belong to. Elsewhere they keep their defaults,
// so same_cause treats two wrong outputs as equal whatever else differs between the runs.
Cause cause_of(Verdict verdict, const Expected& expected, const ChildResult& result, const Limits& limits) {
    Cause cause;
    cause.verdict = verdict;
    if (verdict == Verdict::TIME_LIMIT) cause.limit = limit_hit(result, limits);
    if (verdict == Verdict::CRASH) cause.signal = fatal_signal(expected, result);
    return cause;
}

// The verdict alone is too coarse: a CPU limit differs from the wall-clock backstop, and SIGSEGV
// from SIGABRT.
bool same_cause(const Cause& a, const Cause& b) {
    return a.verdict == b.verdict && a.limit == b.limit && a.signal == b.signal;
}

std::size_t peak_memory_of(const ChildResult& result) {
    if (result.peak_memory_bytes != 0) return result.peak_memory_bytes;
    // A max_rss_kb of zero or less gives 0, since a negative value would become a huge size in the
    // cast.
    return result.max_rss_kb > 0 ? static_cast<std::size_t>(result.max_rss_kb) * 1024 : 0;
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
            // strerror(0) would describe success, so a failed start without an error number is
            // shown as ENOEXEC.
            line += std::string(": ") + std::strerror(result.start_error != 0 ? result.start_error : ENOEXEC);
            break;
        default: break;
    }
    return line;
}

// The first check that matches gives the hint: a refused call hides a sanitizer's report, which in
// turn hides unread input.
std::string hint_line(Verdict verdict, const Expected& expected, const ChildResult& result,
                      const std::string& input, Variant variant) {
    if (verdict == Verdict::PASSED || verdict == Verdict::NOT_STARTED) return "";
    if (!result.refused_call.empty())
        return "the program called " + result.refused_call + ", which the judge refuses";
    std::string report = sanitizer_report(result.err);
    if (!report.empty()) return "standard error holds a sanitizer's report: " + report;
    bool ended = result.end == ChildEnd::EXITED || result.end == ChildEnd::SIGNALED ||
                 result.end == ChildEnd::MEMORY_LIMIT || result.end == ChildEnd::PROCESS_LIMIT;
    // With an empty input the offset is 0 in any case and shows nothing, hence the test of input.
    if (ended && !input.empty() && result.stdin_offset == 0)
        return "it ended before reading any of its input (from standard input)";
    bool compared = verdict == Verdict::WRONG_OUTPUT || verdict == Verdict::WRONG_STATUS ||
                    verdict == Verdict::WRONG_STDERR || verdict == Verdict::CRASH;
    if (variant == Variant::BIG && compared && expected.status == EXIT_BAD_INPUT) return big_line_hint(input);
    return "";
}

// The reference's reading of a line: digits up to the capacity, then a line
// feed. The first line it rejects ends the input, as does the first zero line.
std::string big_line_hint(const std::string& input) {
    std::size_t start = 0;
    for (std::size_t number = 1; start < input.size(); ++number) {
        std::size_t end = std::min(input.find('\n', start), input.size());
        std::size_t digits = 0;
        bool zero = true;
        while (start + digits < end && input[start + digits] >= '0' && input[start + digits] <= '9') {
            zero = zero && input[start + digits] == '0';
            ++digits;
        }
        std::string line = "line " + std::to_string(number) + " of the input: ";
        if (digits > static_cast<std::size_t>(DIGIT_CAPACITY)) {
            return line + "this line has " + std::to_string(end - start) +
                   " characters; a number has at most " + std::to_string(DIGIT_CAPACITY) + " digits";
        }
        std::size_t stop = start + digits;  // the byte that ends the number
        // Has to come before the tests below, which take the byte at stop as part of the input.
        if (stop == input.size()) {
            return digits == 0 ? ""
                               : line +
                                     "this line has no line feed (the input ends after its digits); a number "
                                     "line ends in a line feed";
        }
        if (input[stop] == '\r') {
            return line +
                   "this line has a carriage return (\\r) where its line feed should be; a number line "
                   "ends in a line feed alone";
        }
        if (digits == 0 && (input[stop] == '-' || input[stop] == '+')) {
            return line + "this line starts with a sign ('" + input[stop] + "'); a number is digits alone";
        }
        // A line of zeros ends the input, so whatever follows it cannot be the reason. A line such
        // as "12a" was rejected too, but gets no hint.
        if (input[stop] != '\n' || digits == 0 || zero) return "";  // another fault, or the end
        start = end + 1;
    }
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
    // Both texts are equal before at, so one start serves both. Searching from at - 1 keeps a line
    // feed at the difference itself in its own line; the test for 0 keeps at - 1 from wrapping
    // round.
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
        // The column is measured on the line as shown, since visible_line may draw a byte wider
        // than one place.
        std::size_t column = visible_column(want.text, at - start);
        text += "                " + std::string(column, ' ') + "^\n";
    }
    return text;
}
