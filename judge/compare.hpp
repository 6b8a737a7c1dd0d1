// Comparing one run of the program with the expected result: its verdict,
// the line that names it, the hint, and the text that shows the first
// difference.
#pragma once

#include <cstddef>
#include <string>

#include "judge/expected.hpp"
#include "judge/units.hpp"
#include "judge/verdict.hpp"
#include "judge/visible.hpp"
#include "proc/child.hpp"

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
// sanitizer's report on standard error, an end before any input was read,
// or (large numbers) the input line that the reference rejected and why.
// Empty otherwise. input is what the run read, expected what it should give.
std::string hint_line(Verdict verdict, const Expected& expected, const ChildResult& result,
                      const std::string& input, Variant variant);

// Why the reference rejects a line of large-number input, when the reason
// is one that a reader easily misses (its length, a sign, a carriage
// return, no line feed), as "line 3 of the input: ..."; empty otherwise.
std::string big_line_hint(const std::string& input);

// The peak resident memory of a run, in bytes (from max_rss_kb where the
// runner gives no peak_memory_bytes).
std::size_t peak_memory_of(const ChildResult& result);

// The line number (1-based) of the first byte where the texts differ; 0 if equal.
std::size_t first_differing_line(const std::string& expected, const std::string& actual);

// The first differing line of two texts, with a caret under the first
// differing byte; every line indented by four blanks. Empty when equal. The
// lines are shown by visible_line: trailing blanks, control bytes and bytes
// that are not UTF-8 are marked, the rest appears as it is.
std::string first_difference_text(const std::string& expected, const std::string& actual,
                                  const char* stream_name);
