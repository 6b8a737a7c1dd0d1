// The results of one judging run as plain records: what every report writer
// reads. The engine (run.cpp) fills a RunRecord; a writer turns it into one
// format and never runs anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "judge/families.hpp"
#include "judge/verdict.hpp"

// One instance that ran to its end (an interrupted run leaves no record).
struct InstanceRecord {
    std::string family;       // the family, or the name of a test directory
    std::uint32_t seed = 0;   // with family: the replay handle family:seed
    std::string case_name;    // a case of a test directory ("0001", "data/secret/big"); empty: family:seed
    bool secret = false;      // a case under data/secret: its input is not for the candidate's eyes
    std::string description;  // what the instance tries
    Verdict verdict = Verdict::PASSED;
    std::string detail;  // one line for a failure: "wrong status: expected 100, got 0"
    double cpu_seconds = 0;
    double wall_seconds = 0;  // time while the judge was stopped (SIGTSTP) left out
    std::size_t peak_memory_bytes = 0;
    double reference_seconds = 0;  // the reference, in process
    double cpu_limit_seconds = 0;  // the limits it ran under
    double wall_limit_seconds = 0;
    std::string replay;  // the command that runs this instance again
    std::string hint;    // one line that points at the fault (a sanitizer's report), or empty
    bool flaky = false;  // failed, then passed when run again

    // On a time or output limit: how far the program had got.
    bool progress_known = false;
    std::size_t output_bytes = 0;         // standard output received
    std::size_t answers_written = 0;      // complete answers (two lines each) in it
    std::size_t answers_as_expected = 0;  // the leading ones equal to the expected
    std::size_t numbers_in_input = 0;     // the answers expected

    // A failure reported in full (the first ones), or the instance of a --replay.
    bool detailed = false;
    std::string shown_input;     // the input shown: quoted when short, else where it was saved
    bool input_inline = false;   // shown_input quotes the input, and input holds its bytes
    std::string input;           // the bytes of the input shown, when short
    std::string shrink_note;     // "  (shrunk from 10 tokens to 2; --no-shrink ...)", or empty
    std::string shrink_gave_up;  // why shrinking stopped before it was done, or empty
    std::string differences;     // the first differing lines, indented, each ending in a line feed
};

struct FamilyRecord {
    std::string name;
    std::size_t instances = 0;  // that ran to their end
    std::size_t by_verdict[VERDICT_COUNT] = {};
    double program_seconds = 0;  // wall seconds of the program, added up
    double cpu_limit_seconds = 0;
    double reference_seconds = 0;

    std::size_t passed() const { return by_verdict[static_cast<int>(Verdict::PASSED)]; }
    std::size_t failed() const { return instances - passed(); }
};

enum class RunEnding {
    FINISHED,     // every planned instance ran
    INTERRUPTED,  // a signal ended the run early
    NOT_STARTED,  // the program could not be started on any instance
    STOPPED,      // --max-failures failing instances were reached: the rest did not run
};

struct RunRecord {
    std::vector<std::string> program;  // PROGRAM and its arguments
    // Lines for the top of a report, in order: the sandbox notice, one line
    // naming the layout of each test directory.
    std::vector<std::string> notices;
    Variant variant = Variant::INT64;
    std::string judge_version;
    std::size_t planned = 0;              // instances planned
    std::vector<FamilyRecord> families;   // in report order
    std::vector<InstanceRecord> results;  // in report order
    std::size_t shown_in_full = 0;        // failures beyond this many are brief
    std::size_t max_failures = 0;         // --max-failures; 0: none
    RunEnding ending = RunEnding::FINISHED;
    int signal = 0;  // INTERRUPTED: the signal

    // The largest measurement of any instance, and which one (family:seed).
    double largest_cpu_seconds = 0;
    std::string largest_cpu_at;
    double largest_wall_seconds = 0;
    std::string largest_wall_at;
    std::size_t largest_peak_memory_bytes = 0;
    std::string largest_peak_memory_at;
    std::string sandbox_notice;  // "no sandbox: <reason>; ..." when the program ran unisolated
    // NOT_STARTED: the one line that says why the program cannot start
    // ("cannot start 'PROGRAM': ..."), when the first instances showed it.
    std::string cannot_start;
    std::string accounting;  // how a sandbox measured: "cgroup v2", "cgroup v1", "sampling"; "": no sandbox

    std::size_t instances() const { return results.size(); }
    std::size_t failed() const;
    bool passed() const { return ending == RunEnding::FINISHED && failed() == 0; }
};

// The instance's name in reports: "family:seed", or "directory/case".
std::string instance_label(const InstanceRecord& record);

// The families' totals over all of them.
FamilyRecord all_families_total(const RunRecord& run);
