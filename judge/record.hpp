// The results of one judging run as plain records: what every report writer
// reads. The engine (run.cpp) fills a RunRecord; a writer turns it into one
// format and never runs anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "judge/compare.hpp"
#include "judge/families.hpp"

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
    double wall_seconds = 0;
    std::size_t peak_memory_bytes = 0;
    double reference_seconds = 0;  // the reference, in process
    std::string replay;            // the command that runs this instance again

    // A failure reported in full (the first ones of each family).
    bool detailed = false;
    std::string shown_input;  // the input shown: quoted when short, else where it was saved
    std::string shrink_note;  // "  (shrunk from 10 tokens to 2)", or empty
    std::string differences;  // the first differing lines, indented, each ending in a line feed
};

struct FamilyRecord {
    std::string name;
    std::size_t instances = 0;  // that ran to their end
    std::size_t by_verdict[VERDICT_COUNT] = {};
    double program_seconds = 0;  // wall seconds of the program, added up
    double reference_seconds = 0;

    std::size_t passed() const { return by_verdict[static_cast<int>(Verdict::PASSED)]; }
    std::size_t failed() const { return instances - passed(); }
};

enum class RunEnding {
    FINISHED,     // every planned instance ran
    INTERRUPTED,  // a signal ended the run early
    NOT_STARTED,  // the program could not be started on any instance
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
    std::size_t shown_per_family = 0;     // failures of a family beyond this many are brief
    RunEnding ending = RunEnding::FINISHED;
    std::string sandbox_notice;  // "no sandbox: <reason>; ..." when the program ran unisolated

    std::size_t instances() const { return results.size(); }
    std::size_t failed() const;
    bool passed() const { return ending == RunEnding::FINISHED && failed() == 0; }
};

// The instance's name in reports: "family:seed", or "directory/case".
std::string instance_label(const InstanceRecord& record);

// The families' totals over all of them.
FamilyRecord all_families_total(const RunRecord& run);
