// What the files of proc/ share and nobody else needs.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "proc/accounting.hpp"
#include "proc/filter.hpp"
#include "proc/measure.hpp"
#include "proc/sandbox.hpp"
#include "proc/wire.hpp"

// The directories of the scratch, /tmp and /dev/shm of a box (scratch.cpp).
inline constexpr const char* SCRATCH_MOUNTS[] = {SANDBOX_SCRATCH_DIR, "/tmp", "/dev/shm"};

// The file system view of a sandbox, worked out by the caller before the
// workers start (view_plan.cpp); every path absolute and real.
struct ViewPlan {
    bool caller_root = false;
    std::vector<std::string> system;  // /usr, /etc, /bin, /sbin, /lib*: read-only
    std::vector<std::pair<std::string, std::string>>
        links;                         // those that are symbolic links, and their targets
    std::vector<std::string> visible;  // sorted: read-only at their own path
    std::vector<std::string>
        private_dirs;  // root only, sorted: directories on the way to a visible path that
                       // the program's uid may not enter: empty ones holding the visible paths
    std::vector<std::string> hidden_dirs;   // hidden paths, also inside visible ones: empty tmpfs
    std::vector<std::string> hidden_files;  // factref executables, hidden files: /dev/null bound over
    std::vector<std::string> environment;   // "NAME=value" of the program
};

// Whether path is dir or lies below it.
bool path_under(const std::string& path, const std::string& dir);
// The plan for settings; false and error for a path that cannot be seen.
bool plan_view(const std::vector<std::string>& hidden_paths, const std::vector<std::string>& visible_paths,
               ViewPlan& plan, std::string& error);

// box.cpp: in init, inside the new namespaces: every step of building the
// box, in order; false and a one-line error (unsupported: the kernel lacks
// what the box needs, so that --sandbox=auto runs without one).
bool build_box(const ViewPlan& plan, std::string& error, bool& unsupported);

// mounts.cpp, in init: the new root with the plan's view, pivoted into.
bool build_view(const ViewPlan& plan, std::string& error, bool& unsupported);
// The visible paths below `within` ("/": all but those in the scratch
// mounts) shown under root, with the masks on top.
bool show_visible_within(const ViewPlan& plan, const std::string& root, const std::string& within,
                         std::string& error);
// The topmost visible paths mounted below within.
std::vector<std::string> mounts_within(const ViewPlan& plan, const std::string& within);
// Makes root + path (a directory or an empty file) and the directories above
// it, following no symbolic link.
bool make_path(const std::string& root, const std::string& path, bool directory);
bool mount_tmpfs(const std::string& path, const std::string& options, unsigned long flags,
                 std::string& error);
// mount_setattr; 0 or errno.
int set_mount_attributes(const std::string& path, bool recursive, unsigned long long set,
                         unsigned long long clear);

// scratch.cpp: the scratch, /tmp and /dev/shm under root, at the start.
bool make_scratch(const ViewPlan& plan, const std::string& root, std::string& error);
// After an instance: each one it changed (or seeded) made anew; false and a one-line error.
bool refresh_scratch(const ViewPlan& plan, std::string& error);
// After an instance that left a SysV object or a POSIX message queue: a
// new IPC namespace for init and the instances after it; false and a one-line error.
bool refresh_ipc(std::string& error);
// Before an instance: whether programs may be executed from the scratch.
bool allow_executing_in_scratch(bool allowed, std::string& error);
// Whether the scratch, /tmp or /dev/shm is full.
bool scratch_full();
// After a run, once nothing of it is left: whether a scratch is full, and its
// state, kept for the next refresh_scratch.
bool look_at_scratch();
// Puts the seed files into the scratch; false and error.
bool seed_scratch(const std::vector<SeedFile>& seed, std::string& error);
// The bytes of a regular file of the scratch ("*": the one new executable
// regular file at its top, the executables of the seed not counted).
bool collect_from_scratch(const std::string& name, const std::vector<SeedFile>& seed, std::string& bytes,
                          std::string& error);

// credentials.cpp. Whether the caller runs as root (the program then gets another uid).
bool caller_is_root();
// The host uid and gid of worker's programs: SANDBOX_FIRST_HOST_ID + worker as root, else -1 (the caller's).
int program_host_id(int worker);
// In the caller: maps the user namespace of pid (root: 0 and the worker's
// program_host_id; otherwise the caller's own uid and gid as SANDBOX_INSIDE_ID).
bool map_ids(pid_t pid, int worker, std::string& error);
// In init: its name instead of the judge's command line (and environment).
void name_init();
// In init: a session keyring of the box's own instead of the caller's.
void join_own_keyring();
// In init after an instance: the session keyring, which its programs share, emptied.
void refresh_keyring();
// In init, with the box's /proc: the per-user limits of the box's user namespace.
bool limit_user_namespace(std::string& error);
// In init once its view is built: the capability bounding set its programs
// inherit is emptied (init itself keeps what it holds).
void drop_bounding_set();
// In the program's child before execve (async-signal-safe): the user's
// keyrings emptied, the program's uid and gid, no capabilities,
// no_new_privs; 0 or an errno.
int become_program_user(bool drop_groups);

// namespaces.cpp. In the launcher: a new user namespace; the caller maps it.
int unshare_user();
// In the launcher, mapped: the other namespaces.
int unshare_rest();
// limits.cpp: the candidate's last steps before execve (a ChildHooks::prepare).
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
