// Verdicts: how one run of the program compares with the expected result.
// One enum and one table of names: the words a person reads and the fixed
// words of the machine-readable formats.
#pragma once

#include <string_view>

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

// "wrong output", "time limit", "could not start": for a person.
const char* verdict_name(Verdict verdict);

// The fixed lower-case word of the machine-readable formats: "passed",
// "wrong_output", "cannot_start", ...
const char* verdict_word(Verdict verdict);

// The verdict of a word that verdict_word gives; false for any other text.
bool verdict_from_word(std::string_view word, Verdict& verdict);
