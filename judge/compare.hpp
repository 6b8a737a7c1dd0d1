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
    NOT_STARTED,
};
inline constexpr int VERDICT_COUNT = 9;

// "wrong output", "time limit" and the like.
const char* verdict_name(Verdict verdict);

struct Limits {
    double time_seconds = 0;
    std::size_t memory_bytes = 0;  // 0: none
    std::size_t output_bytes = 0;
    bool ignore_stderr = false;
};

// The first matching of: could not start, time limit, output limit, memory
// limit, crash, wrong output, wrong status, wrong standard error.
Verdict classify_run(const Expected& expected, const ChildResult& result, const Limits& limits);

// One line: the verdict with its particulars ("crash with SIGSEGV",
// "time limit (10 s)", "wrong status: expected 100, got 0").
std::string verdict_line(Verdict verdict, const Expected& expected, const ChildResult& result,
                         const Limits& limits);

// The line number (1-based) of the first byte where the texts differ; 0 if equal.
std::size_t first_differing_line(const std::string& expected, const std::string& actual);

// The first differing line of two texts, with a caret under the first
// differing byte; every line indented by four blanks. Empty when equal.
std::string first_difference_text(const std::string& expected, const std::string& actual,
                                  const char* stream_name);

// A text as a C string literal body: "\n", "\t", "\0", "\\", "\"", "\xHH".
std::string escape_text(const std::string& text);
