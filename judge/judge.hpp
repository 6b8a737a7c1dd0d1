// factref-judge: runs a program on the instance families and compares each
// run with the result that factref gives, computed in this process.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "judge/families.hpp"
#include "judge/record.hpp"
#include "proc/child.hpp"
#include "proc/sandbox.hpp"

inline constexpr std::uint32_t DEFAULT_BASE_SEED = 2022;
inline constexpr int DEFAULT_COUNT = 100;
inline constexpr int DEFAULT_MEMORY_MIB = 1024;
inline constexpr int DEFAULT_PROCESS_LIMIT = 64;  // processes and threads of a run at once

inline constexpr int JUDGE_PASSED = 0;
inline constexpr int JUDGE_FAILED = 1;
inline constexpr int JUDGE_USAGE = 2;  // also: the program cannot be started at all
inline constexpr int JUDGE_INTERRUPTED = 130;

using RunChildFunction = ChildResult (*)(const ChildInvocation& invocation);

struct JudgeOptions {
    Variant variant = Variant::INT64;
    std::vector<std::string> family_names;  // empty: the default families
    int count = DEFAULT_COUNT;
    std::uint32_t base_seed = DEFAULT_BASE_SEED;
    double timeout_seconds = 0;  // 0: the default rule
    int memory_mib = DEFAULT_MEMORY_MIB;
    int jobs = 0;  // 0: the number of processors
    bool ignore_stderr = false;
    SandboxMode sandbox = SandboxMode::AUTO;  // --sandbox=auto|on|off
    bool replay = false;
    std::string replay_family;
    std::uint32_t replay_seed = 0;
    std::string write_dir;
    bool force = false;
    bool list = false;
    bool help = false;
    std::vector<std::string> program;  // PROGRAM and its arguments
    RunChildFunction run = run_child;  // tests put a fake here
};

// Reads the command line; on a bad option or value sets error to a one-line
// message and returns false.
bool parse_judge_options(int argc, const char* const* argv, JudgeOptions& options, std::string& error);

// One planned run: the family and the instance seed.
struct PlannedRun {
    const Family* family;
    std::uint32_t seed;
};

// The instances the options select, in report order. On an unknown family or
// a bad replay handle sets error and returns false.
bool plan_runs(const JudgeOptions& options, std::vector<PlannedRun>& plan, std::string& error);

// Runs the program on every planned instance and fills run with the records.
// A progress line goes to progress when it is a terminal (it may be null). On
// a usage error (an unknown family, a program that is not there) sets error
// to one line and returns false.
bool judge_program(const JudgeOptions& options, std::FILE* progress, RunRecord& run, std::string& error);

// The whole program: report and summary on out, messages on err.
int judge_main(int argc, const char* const* argv);
int run_judge(const JudgeOptions& options, std::FILE* out, std::FILE* err);

void write_judge_help(std::FILE* out);
void write_family_list(const JudgeOptions& options, std::FILE* out);
int write_test_set(const JudgeOptions& options, const std::vector<PlannedRun>& plan, std::FILE* out,
                   std::FILE* err);
