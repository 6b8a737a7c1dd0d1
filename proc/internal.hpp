// What the files of proc/ share and nobody else needs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "proc/accounting.hpp"
#include "proc/filter.hpp"
#include "proc/measure.hpp"
#include "proc/wire.hpp"

// The file system view of a sandbox, worked out by the caller before the
// workers start (mounts.cpp builds it inside).
struct ViewPlan {
    std::vector<std::string> masked_dirs;   // homes, /run, the build directory: empty tmpfs
    std::vector<std::string> hidden_dirs;   // hidden paths, also inside visible ones: empty tmpfs
    std::vector<std::string> hidden_files;  // factref executables, hidden files: /dev/null bound over
    std::vector<std::string> private_dirs;  // root only: directories on the way to a visible path that the
                                            // program's uid may not enter: a tmpfs holding the visible paths
    std::vector<std::string> visible;       // absolute, bound back read-only at their own path
    std::vector<std::string> environment;   // "NAME=value" of the program
};

// The plan for settings (mounts.cpp); false and error for a path that cannot be seen.
bool plan_view(const std::vector<std::string>& hidden_paths, const std::vector<std::string>& visible_paths,
               ViewPlan& plan, std::string& error);

// Inside the new namespaces, in init: the whole view; false and a one-line error.
bool build_view(const ViewPlan& plan, std::string& error);
// Mounts the scratch, /tmp and /dev/shm afresh (all of them, or only those
// written since); false and a one-line error.
bool refresh_scratch(const ViewPlan& plan, bool only_written, std::string& error);
// Whether the scratch, /tmp or /dev/shm is full.
bool scratch_full();
// After a run, once nothing of it is left: whether a scratch is full, and its
// usage, kept for the next refresh_scratch (one statfs per scratch for both).
bool look_at_scratch();
// Puts the seed files into the scratch; false and error.
bool seed_scratch(const std::vector<SeedFile>& seed, std::string& error);
// The bytes of a file of the scratch ("*": the one new executable regular
// file at its top, the executables of the seed not counted).
bool collect_from_scratch(const std::string& name, const std::vector<SeedFile>& seed, std::string& bytes,
                          std::string& error);

// namespaces.cpp. In the launcher: a new user namespace; the caller maps it.
int unshare_user();
// In the caller: maps the user namespace of pid (root: 0 and the program's
// SANDBOX_HOST_ID; otherwise the caller's own uid and gid as SANDBOX_INSIDE_ID).
bool map_ids(pid_t pid, std::string& error);
// In the launcher, mapped: the other namespaces.
int unshare_rest();
// Whether the caller runs as root (the program then gets another uid).
bool caller_is_root();

// limits.cpp: in init once its view is built: the capability bounding set
// its programs inherit is emptied (init itself keeps what it holds).
void drop_bounding_set();
// The candidate's last steps before execve (a ChildHooks::prepare).
int prepare_sandboxed(void* context);
// And what the worker measures (a ChildHooks::check: the worker's cgroup,
// or sampling), how it kills, and the final figures once the instance has
// ended (a ChildHooks::after: everything left killed and reaped first).
bool check_namespace(void* context, const ChildInvocation& invocation, ChildResult& result,
                     LimitEvidence& evidence);
void kill_namespace(void* context);
void finish_namespace(void* context, const ChildInvocation& invocation, ChildResult& result,
                      LimitEvidence& evidence);
// Kills and reaps every process left in the PID namespace.
void end_namespace();
// Closes every descriptor from `from` on but those in keep.
void close_descriptors_except(int from, const std::vector<int>& keep);

// worker.cpp: serves requests until the end of the request pipe; in a
// sandbox's init with its plan, else (nullptr) unsandboxed.
[[noreturn]] void serve_requests(int request_fd, int response_fd, const ViewPlan* plan);
// Installs the worker's handlers: SIGUSR1 pauses, SIGUSR2 resumes, SIGTERM
// kills the instance, each only when sent by `from` (0: from outside the PID namespace).
void install_worker_signals(pid_t from);

// The state of one sandboxed run, the context of its hooks.
struct SandboxRun {
    int process_limit = 0;
    bool drop_groups = false;          // the caller is root: setgroups is allowed and needed
    double children_cpu_at_start = 0;  // init's RUSAGE_CHILDREN before the run
    long rss_at_start_kb = 0;          // and its peak resident KiB
    bool cgroup = false;               // the worker's cgroup measures and bounds the run
    CgroupBaseline baseline;           // its counters at the start
    CgroupReading reading;             // what it showed so far
    TaskHistory history;               // sampling: the tasks seen so far
    bool finished = false;             // finish_namespace ran: nothing is left
    Spawner* spawner = nullptr;        // starts the program under the system-call filter (filter.hpp)
};
// Before a run: the cgroup's limits written, the counters taken; false and error.
bool begin_namespace_run(const ChildInvocation& invocation, SandboxRun& run, std::string& error);
// init's RUSAGE_CHILDREN CPU seconds and peak resident KiB.
double children_cpu_seconds(long* max_rss_kb = nullptr);
