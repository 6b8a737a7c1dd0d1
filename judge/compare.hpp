// Verdicts: how one run of the program compares with the expected result,
// and the text that shows the first difference.
#pragma once

#include <cstddef>
#include <string>

#include "judge/expected.hpp"
#include "proc/child.hpp"

enum class Verdict {
    PASSED,
    WRONG_OUTPUT,
    WRONG_STATUS,
    WRONG_STDERR,
    TIME_LIMIT,
    MEMORY_LIMIT,
    OUTPUT_LIMIT,
    CRASH,
    PROCESS_LIMIT,
    SCRATCH_LIMIT,
    NOT_STARTED,
};
inline constexpr int VERDICT_COUNT = 11;

// "wrong output", "time limit" and the like.
const char* verdict_name(Verdict verdict);

struct Limits {
    double cpu_seconds = 0;        // CPU time of the instance; 0: none
    double wall_seconds = 0;       // the wall-clock backstop; 0: none
    std::size_t memory_bytes = 0;  // 0: none
    std::size_t output_bytes = 0;
    bool ignore_stderr = false;
};

enum class LimitKind { NONE, CPU, WALL, MEMORY, OUTPUT, PROCESSES, SCRATCH };

// Which limit ended the run, if one did. CPU also when the run ended by
// itself after more CPU time than the limit allows.
LimitKind limit_hit(const ChildResult& result, const Limits& limits);

// The signal of a run that died of one, or whose exit status 128 + n (n a
// signal that ends a program by default with a fault) is how a shell reports
// its program's death; 0 otherwise.
int fatal_signal(const Expected& expected, const ChildResult& result);

// The first matching of: could not start, a limit, crash, wrong output,
// wrong status, wrong standard error.
Verdict classify_run(const Expected& expected, const ChildResult& result, const Limits& limits);

// What a failure is, for shrinking: an input is shrunk only to one that
// fails for the same cause. The verdict fixes the stream (classify_run looks
// at standard output, then the status, then standard error).
struct Cause {
    Verdict verdict = Verdict::PASSED;
    LimitKind limit = LimitKind::NONE;
    int signal = 0;  // crash
};
Cause cause_of(Verdict verdict, const Expected& expected, const ChildResult& result, const Limits& limits);
bool same_cause(const Cause& a, const Cause& b);

// One line: the verdict with its particulars ("crash with SIGSEGV",
// "time limit (CPU 2 s)", "wrong status: expected 100, got 0",
// "memory limit (peak 3.0 GiB, limit 1 GiB)").
std::string verdict_line(Verdict verdict, const Expected& expected, const ChildResult& result,
                         const Limits& limits);

// One line that points at the fault when the run shows it plainly: a
// sanitizer's report on standard error, or an end before any input was read.
// Empty otherwise.
std::string hint_line(Verdict verdict, const ChildResult& result, std::size_t input_size);

// The peak resident memory of a run, in bytes (from max_rss_kb where the
// runner gives no peak_memory_bytes).
std::size_t peak_memory_of(const ChildResult& result);

// "1.5 GiB", "12.0 MiB", "640 KiB"; a whole number when exact ("1 GiB").
std::string bytes_text(std::size_t bytes);

// The line number (1-based) of the first byte where the texts differ; 0 if equal.
std::size_t first_differing_line(const std::string& expected, const std::string& actual);

// The first differing line of two texts, with a caret under the first
// differing byte; every line indented by four blanks. Empty when equal.
std::string first_difference_text(const std::string& expected, const std::string& actual,
                                  const char* stream_name);

// A text as a C string literal body: "\n", "\t", "\0", "\\", "\"", "\xHH".
std::string escape_text(const std::string& text);
