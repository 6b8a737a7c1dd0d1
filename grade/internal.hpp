// The parts of a grading run: the submissions found in the class directory,
// the shared pool of workers, and the builds.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "grade/grade.hpp"
#include "proc/child.hpp"
#include "proc/launcher.hpp"

enum class EntryKind { EXECUTABLE, SOURCE, DIRECTORY };

struct Submission {
    std::string name;  // the entry's name
    std::string path;  // absolute
    EntryKind kind = EntryKind::EXECUTABLE;
    std::string language;              // c, cpp, cc, py, make; empty: an executable or nothing to build
    std::vector<std::string> sources;  // relative to the build directory
};

// The entries of dir, sorted by name (hidden ones skipped). A missing or
// empty dir, or an entry that is none of the kinds: false and one line.
bool find_submissions(const std::string& dir, std::vector<Submission>& submissions, std::string& error);

// One pool of workers for every build and instance of the class. A run
// takes a free worker, or waits for one.
struct SharedWorkers {
    std::vector<Launcher> launchers;  // one per worker; empty with one worker (runs in this process)
    std::mutex mutex;
    std::condition_variable freed;
    std::vector<int> free;
};

bool start_shared_workers(int count, SharedWorkers& workers, std::string& error);
void stop_shared_workers(SharedWorkers& workers);
// run for SharedJudging: context is the SharedWorkers.
ChildResult run_on_shared_worker(void* context, const ChildInvocation& invocation);

// The program a submission runs as, once built.
struct Runnable {
    std::vector<std::string> program;  // empty when the build failed
};

// Builds the submission (or copies it) into bin_dir, its build in
// work_dir/NAME, through the shared workers. Fills build.
void build_submission(const Submission& submission, const GradeOptions& options, const std::string& work_dir,
                      const std::string& bin_dir, SharedWorkers& workers, BuildRecord& build,
                      Runnable& runnable);
