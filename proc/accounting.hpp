// How a sandbox worker's programs are measured and bounded, behind one
// interface: a cgroup of the worker's own (v2, or v1 with the memory, pids
// and cpuacct controllers) where a writable one is there, else sampling of
// the PID namespace's /proc (measure.hpp).
//
// One cgroup per worker, made by the caller below the cgroup the caller
// itself runs in and named factref-judge.PID.START.WORKER (the caller's pid
// and start time), removed when the worker has ended; a later run removes
// empty leftovers of that name whose owner is gone (after a SIGKILL). Its
// control files are opened by the caller before the namespaces and kept by
// the worker's init: init writes every limit again and resets the peak
// before each instance, and the program's process joins the cgroup itself
// before execve by writing "0" into the kept cgroup.procs descriptors (the
// kernel checks the opener's rights, so this works from inside the user
// namespace; init stays outside). Under v1 a program joins none: the
// worker's launcher joins the pids cgroup once and init, its threads and the
// programs inherit it (cgroup_join_launcher), and init's spawner thread alone
// joins the memory and cpuacct ones (cgroup_join_spawner).
//
// Under a cgroup the kernel counts memory (memfd and tmpfs pages too), tasks
// and CPU (auto-reaped children too) exactly, refuses a task past pids.max
// and OOM-kills at memory.max; the memory verdict is the cgroup's OOM event,
// and the figure reported is the program's own memory (anonymous plus
// shared, from memory.stat), never the page cache of files it only read.
// The CPU limit is stopped by the sampler within milliseconds of the
// kernel's exact count (and RLIMIT_CPU as ever).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "proc/child.hpp"

enum class AccountingMethod { SAMPLING, CGROUP_V1, CGROUP_V2 };
// --accounting: the best there is, a cgroup (or exit 2), sampling.
enum class AccountingChoice { AUTO, CGROUP, SAMPLING };

// "cgroup v2", "cgroup v1", "sampling".
const char* accounting_name(AccountingMethod method);
// "auto", "cgroup", "sampling" to the choice; false for anything else.
bool parse_accounting(const std::string& text, AccountingChoice& choice);

// The cgroup of one worker: its directories and its kept control files
// (-1: not there or not used).
struct WorkerCgroup {
    AccountingMethod method = AccountingMethod::SAMPLING;
    std::vector<std::string> dirs;  // removed when the worker has ended
    int procs[3] = {-1, -1, -1};    // cgroup.procs of each hierarchy, written by the program
    int threads[3] = {-1, -1, -1};  // v1 tasks of the memory and cpuacct hierarchies (cgroup_join_spawner)
    int memory_max = -1;            // v1 memory.limit_in_bytes, v2 memory.max
    int swap_max = -1;              // v1 memory.memsw.limit_in_bytes, v2 memory.swap.max
    int memory_peak = -1;           // v1 memory.max_usage_in_bytes, v2 memory.peak
    int memory_stat = -1;           // memory.stat
    int memory_now = -1;            // v1 memory.usage_in_bytes
    int memory_events = -1;         // v1 memory.oom_control, v2 memory.events: the oom_kill count
    int pids_max = -1;              // pids.max
    int pids_events = -1;           // pids.events: the count of refused forks ("max N")
    int cpu = -1;                   // v1 cpuacct.usage (ns), v2 cpu.stat (usage_usec)
};

// In the caller: the method for count workers and, for a cgroup, one made
// for each. A cgroup that cannot be used (none writable, a controller
// missing) gives SAMPLING and the reason in notice under AUTO, and under
// CGROUP false with the reason in error.
bool prepare_accounting(AccountingChoice choice, int count, std::vector<WorkerCgroup>& cgroups,
                        AccountingMethod& method, std::string& notice, std::string& error);
// What the caller would use, for --help (nothing is made).
AccountingMethod probe_accounting();
// The directories below which the workers' cgroups are made: this process's
// own cgroups (v2, and the v1 memory, pids and cpuacct ones) that exist.
std::vector<std::string> accounting_parents();
// The descriptors of a worker's cgroup, to keep open in its launcher.
std::vector<int> cgroup_descriptors(const WorkerCgroup& cgroup);
// Closes the descriptors (in the caller once the worker has them).
void close_cgroup(WorkerCgroup& cgroup);
// In the caller after the worker ended: its directories removed.
void remove_cgroup(WorkerCgroup& cgroup);

// In the launcher: this worker's cgroup, used by its init from now on.
void adopt_worker_cgroup(const WorkerCgroup& cgroup);
// In init: whether the worker has a cgroup.
bool worker_has_cgroup();

// The counters of one instance at its start.
struct CgroupBaseline {
    long long oom_kills = 0;
    long long refused_forks = 0;
    long long cpu_count = 0;  // v1 cpuacct.usage (ns), v2 cpu.stat usage_usec: counted on, never reset
};
// In init before an instance: every limit of invocation written again (none:
// "max"), the peak reset; false and error.
bool cgroup_begin(const ChildInvocation& invocation, CgroupBaseline& baseline, std::string& error);
// In the launcher, while it has one thread (v1): it joins the pids cgroup,
// which init, init's spawner thread and so every program inherit. The three
// tasks of the worker are allowed on top of an instance's limit. Where the
// write fails, each program joins the pids cgroup itself as before.
void cgroup_join_launcher();
// On init's spawner thread as it starts (v1): the thread alone joins the
// memory and cpuacct cgroups, so that each program it starts is born in
// them and joins none; init's main thread stays outside (the memory of
// init's pages is charged to it, the owner of their address space). Where
// a write fails, each program joins that cgroup itself.
void cgroup_join_spawner();
// In the program's process before execve (async-signal-safe): joins the
// cgroups it was not born in; 0 or an errno.
int cgroup_join();

// What the cgroup shows of the instance so far.
struct CgroupReading {
    double cpu_seconds = 0;
    std::size_t own_bytes = 0;       // anonymous plus shared memory now (memory.stat)
    std::size_t own_peak_bytes = 0;  // the peak, less the page cache of files (see cgroup_read)
    bool oom_killed = false;         // the kernel killed a process at memory.max
    bool forks_refused = false;      // the kernel refused a task at pids.max
};
void cgroup_read(const CgroupBaseline& baseline, CgroupReading& reading);
// cgroup_read once every process of the instance is gone: its counters are
// the next instance's baseline, which cgroup_begin then need not read.
// Under v1 the page cache that memory.stat (costly to read: the kernel
// gathers it from every processor) showed at an earlier end stands while the
// charge is within a charge batch of what it was then; the peak less it is
// then the instance's own without reading memory.stat again.
void cgroup_end(const CgroupBaseline& baseline, CgroupReading& reading);
