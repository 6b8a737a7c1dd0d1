// The parts of a grading run: the submissions found in the class directory,
// the shared pool of workers, and the builds.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "grade/grade.hpp"
#include "proc/child.hpp"
#include "proc/sandbox.hpp"

enum class EntryKind { EXECUTABLE, SOURCE, DIRECTORY };

struct Submission {
    std::string name;  // the entry's name
    std::string path;  // absolute
    EntryKind kind = EntryKind::EXECUTABLE;
    std::string language;              // the row of the languages table; empty: an executable, or unknown
    std::string unknown;               // why no row fits ("'.xyz' files"), for the build-failed row
    std::vector<std::string> sources;  // relative to the entry (a directory) or its directory
};

// The entries of dir that are submissions, sorted by name. An entry that is
// none (README, .txt, .md, hidden) is skipped with one line in warnings. A
// missing dir, or one without a submission: false and one line.
bool find_submissions(const std::string& dir, const std::vector<Language>& languages,
                      std::vector<Submission>& submissions, std::vector<std::string>& warnings,
                      std::string& error);

// One pool of sandbox workers for every build and instance of the class. A
// run takes a free worker, or waits for one.
struct SharedWorkers {
    WorkerPool pool;
    SandboxState state;  // pool.sandboxed: builds run in the scratch of a sandbox
    std::mutex mutex;
    std::condition_variable freed;
    std::vector<int> free;
    std::string run_root;  // PRIVATE/run: a directory per submission with what it runs
};

// The programs the builds and runs use, found on the caller's PATH: the
// interpreter a version manager's shim stands for (python3), a toolchain's
// own compiler (rustc); with the directories they need to be seen in a box.
struct Tools {
    std::vector<std::pair<std::string, std::string>> resolved;  // the command's word, its absolute path
    std::vector<std::string> visible;
};
Tools find_tools(const std::vector<Language>& languages);

// The sandbox of a grading run: the class directory, the feedback
// directory and the one it is being written into, the reports, the test
// directories and the private directory hidden; the tools visible. Each program comes into its box as a seed
// of the scratch (see run_on_shared_worker), so no other submission's is there.
SandboxSettings grading_sandbox(const GradeOptions& options, const std::string& private_dir,
                                const std::string& fresh_feedback, const Tools& tools);

// Call while the process has one thread. --sandbox=on without isolation:
// false and one line.
bool start_shared_workers(int count, const SandboxSettings& settings, SharedWorkers& workers,
                          std::string& error);
void stop_shared_workers(SharedWorkers& workers);
// run for SharedJudging: context is the SharedWorkers. In a sandbox, a
// program under run_root/NAME/ gets that directory alone as its scratch's
// seed, and its words name it there (SANDBOX_SCRATCH_DIR).
ChildResult run_on_shared_worker(void* context, const ChildInvocation& invocation);

// The program a submission runs as, once built.
struct Runnable {
    std::vector<std::string> program;  // empty when the build failed
    std::vector<std::string> shown;    // the same as the student knows it: "./erin", "python3 ./erin.py"
    double time_factor = 1;
    std::string language;
};

// Builds the submission (or copies it) into run_dir (its own directory),
// its build in work_dir/NAME, through the shared workers. Fills build.
void build_submission(const Submission& submission, const GradeOptions& options, const Tools& tools,
                      const std::string& work_dir, const std::string& run_dir, SharedWorkers& workers,
                      BuildRecord& build, Runnable& runnable);
