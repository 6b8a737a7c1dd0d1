/*
 * Maps verdicts to their two texts, and one of these back, through a single constant table. Lookup
 * by verdict uses the enum value as the index, which holds only while the rows match the enum; two
 * compile-time checks, on row count and row order, enforce that. Lookup by word compares row by
 * row.
 */
#include "judge/verdict.hpp"

#include <iterator>

namespace {

struct VerdictNames {
    Verdict verdict;
    const char* name;
    const char* word;
};

// In the order of the enum: VERDICTS[v].verdict is v.
constexpr VerdictNames VERDICTS[] = {
    {Verdict::PASSED, "passed", "passed"},
    {Verdict::WRONG_OUTPUT, "wrong output", "wrong_output"},
    {Verdict::WRONG_STATUS, "wrong status", "wrong_status"},
    {Verdict::WRONG_STDERR, "wrong standard error", "wrong_stderr"},
    {Verdict::TIME_LIMIT, "time limit", "time_limit"},
    {Verdict::MEMORY_LIMIT, "memory limit", "memory_limit"},
    {Verdict::OUTPUT_LIMIT, "output limit", "output_limit"},
    {Verdict::CRASH, "crash", "crash"},
    {Verdict::PROCESS_LIMIT, "process limit", "process_limit"},
    {Verdict::SCRATCH_LIMIT, "scratch limit", "scratch_limit"},
    {Verdict::NOT_STARTED, "could not start", "cannot_start"},
};
static_assert(std::size(VERDICTS) == VERDICT_COUNT, "one row per verdict");

constexpr bool in_enum_order() {
    for (int v = 0; v < VERDICT_COUNT; ++v)
        if (static_cast<int>(VERDICTS[v].verdict) != v) return false;
    return true;
}
// Swapping two enumerators without their rows stops the build here instead of giving both the
// wrong names.
static_assert(in_enum_order(), "the rows follow the enum");

const VerdictNames& names_of(Verdict verdict) { return VERDICTS[static_cast<int>(verdict)]; }

}  // namespace

const char* verdict_name(Verdict verdict) { return names_of(verdict).name; }

const char* verdict_word(Verdict verdict) { return names_of(verdict).word; }

// The match is exact: "wrong_output" is found, "wrong output" is not. On failure verdict keeps the
// caller's value.
bool verdict_from_word(std::string_view word, Verdict& verdict) {
    for (const VerdictNames& names : VERDICTS) {
        if (word == names.word) {
            verdict = names.verdict;
            return true;
        }
    }
    return false;
}
