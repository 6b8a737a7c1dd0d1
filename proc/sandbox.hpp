// Workers that run untrusted programs, each in a sandbox of its own.
//
// A worker is built once and runs many instances: a launcher process forked
// before the caller starts a thread makes new user, PID, mount, network, IPC
// and UTS namespaces, and a small init (PID 1 of the new PID namespace,
// named "factref-box-init") builds the box (proc/box.cpp) and serves one
// instance after another. The box is an allow-list: a new root on a tmpfs
// holding the host's /usr, /bin, /sbin, /lib* and /etc read-only (each its
// own overlay, so that locks on a shared file stay in the box); the visible
// paths (PROGRAM and the directory of its real path, the files its
// arguments name, the interpreter of a #! script, the tree of a tool found
// on PATH outside the system directories, --visible paths) read-only; a
// minimal /dev (null, zero, full, random, urandom); a fresh /proc; private
// tmpfs mounts for /tmp, /dev/shm and the scratch working directory
// (SANDBOX_TMPFS_BYTES each, noexec but for a seeded scratch); nosuid and
// nodev everywhere. The factref executables and the hidden paths are masked
// even inside the view. Nothing else of the host is there. Also: a loopback
// that is down; the environment PATH, LANG=C, HOME and TMPDIR (the
// scratch); descriptors 0, 1 and 2 only; an unprivileged uid without
// capabilities (as root: host uid SANDBOX_FIRST_HOST_ID + the worker's
// number); after each instance a new IPC namespace when it left an IPC
// object, the box's session keyring and the user's keyrings emptied, and a
// fresh scratch, /tmp and /dev/shm when the instance changed them. After
// each instance init kills every process left in the namespace and reaps them.
//
// When the judge dies, by SIGKILL too, the launcher gets SIGKILL
// (PR_SET_PDEATHSIG), init reads the end of its request pipe, and the PID
// namespace with every process in it ends with init. Inputs live in memfds.
//
// Without isolation (SandboxMode::OFF, not Linux, namespaces forbidden under
// AUTO) the same workers run the program unsandboxed with run_child.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "proc/accounting.hpp"
#include "proc/child.hpp"

// Size of each private tmpfs (scratch, /tmp, /dev/shm) of a sandbox.
inline constexpr std::size_t SANDBOX_TMPFS_BYTES = std::size_t{64} << 20;
// The working directory, HOME and TMPDIR of a sandboxed program.
inline constexpr const char* SANDBOX_SCRATCH_DIR = "/run/work";
// Processes and threads of one sandboxed run when the run sets no lower limit.
inline constexpr int SANDBOX_MOST_TASKS = 1024;
// The host uid and gid of the programs of worker N when the caller is root:
// SANDBOX_FIRST_HOST_ID + N (N < 1024, the most workers), so that no two
// boxes share a uid. The range 200000-201023 must belong to nobody else on
// the machine (no user of /etc/passwd, no subordinate range of /etc/subuid).
inline constexpr int SANDBOX_FIRST_HOST_ID = 200000;
// Its uid and gid inside the sandbox.
inline constexpr int SANDBOX_INSIDE_ID = 1000;

enum class SandboxMode { AUTO, ON, OFF };

struct SandboxSettings {
    SandboxMode mode = SandboxMode::AUTO;
    AccountingChoice accounting = AccountingChoice::AUTO;  // --accounting: how a sandbox measures
    int cpus =
        1;  // --cpus: processors of each worker's own (affinity); a lone worker of 1 shares the caller's
    std::vector<std::string> hidden_paths;   // masked even inside the view: test sets, report files/dirs,
                                             // feedback dirs
    std::vector<std::string> visible_paths;  // shown read-only beside the system directories (PROGRAM and its
                                             // dir, its file arguments and their dirs, --visible, a grading
                                             // run's built binaries); a missing one is an error
};

struct SandboxState {
    bool isolated = false;
    std::string reason;       // why not, when not isolated ("user namespaces are disabled", "not Linux")
    std::string measurement;  // how the tree is measured: "cgroup v2", "cgroup v1", "sampling" (of
                              // /proc, with rusage), or "the program alone (rusage)" without a sandbox
    std::string accounting_notice;  // "accounting: sampling (no usable cgroup: <reason>)" after a fallback
};

// The line the judge prints before results when not isolated:
//   "no sandbox: <reason>; the program runs with your rights"
// and when isolated but --accounting=auto found no usable cgroup:
//   "accounting: sampling (no usable cgroup: <reason>)"
std::string sandbox_notice(const SandboxState& state);  // else empty

// How a sandbox measures here under --accounting=auto, for --help: "cgroup
// v2", "cgroup v1" or "sampling".
std::string sandbox_measurement();

struct WorkerHandle {
    pid_t pid = -1;        // the launcher, waited for by stop_workers
    pid_t signalled = -1;  // the process that takes pause/resume/kill signals (init or the launcher)
    int request_fd = -1;   // requests go here
    int response_fd = -1;  // results come from here
};

struct WorkerPool {
    std::vector<WorkerHandle> workers;
    bool sandboxed = false;
    // A lone worker shares the caller's processor (see start_workers); the
    // processors the caller had before, to give back at stop_workers.
    std::vector<int> processors_before;
    std::vector<WorkerCgroup> cgroups;  // one per sandboxed worker under a cgroup, removed by stop_workers
};

// Starts count workers (call while the process has one thread). A lone
// worker and its caller only ever run in turn, handing each instance back
// and forth: they are kept on the processor the caller runs on (until
// stop_workers), since waking a process on another processor costs more than
// a short instance itself. mode ON and
// no isolation: false + error. A view that cannot be built (a visible path
// that cannot be mounted) or any other failure to start: false + error, a
// line naming the cause, and nothing left.
bool start_workers(int count, const SandboxSettings& settings, WorkerPool& pool, SandboxState& state,
                   std::string& error);
// Runs one instance on worker `worker` (0..count-1); one caller per worker at a time.
// A worker that is gone or answers garbage gives NOT_STARTED with a message.
ChildResult run_on_worker(WorkerPool& pool, int worker, const ChildInvocation& invocation);
void stop_workers(WorkerPool& pool);
// Async-signal-safe, for the judge's signal handlers:
void kill_worker_instances();    // SIGINT/SIGTERM/SIGHUP: end every running instance now
void pause_worker_instances();   // SIGTSTP: stop every instance; no CPU or wall time counts while stopped
void resume_worker_instances();  // SIGCONT: continue them

// Run first in main: a process that is PID 1 (a container's init) forks; the
// parent stays PID 1, reaps every orphan it inherits, passes on SIGINT,
// SIGTERM, SIGHUP and SIGQUIT and exits with the child's status. Returns in
// the child (and at once when not PID 1).
void reap_orphans_when_pid1();
