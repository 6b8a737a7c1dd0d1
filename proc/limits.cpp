// The last steps of a sandboxed program before execve, and the watch over
// its tree: CPU, memory and tasks from the worker's cgroup or sampled from
// the PID namespace's /proc (accounting.hpp), the scratch's fill, and the
// kill of everything in the namespace.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "proc/internal.hpp"
#include "proc/measure.hpp"
#include "proc/processors.hpp"
#include "proc/sandbox.hpp"

namespace {

double seconds(const struct timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

double children_cpu_seconds(long* max_rss_kb) {
    struct rusage usage {};
    getrusage(RUSAGE_CHILDREN, &usage);
    if (max_rss_kb != nullptr) *max_rss_kb = usage.ru_maxrss;
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

#if defined(__linux__)
#include <sys/syscall.h>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

void close_descriptors_except(int from, const std::vector<int>& keep) {
    std::vector<int> kept = keep;
    std::sort(kept.begin(), kept.end());
    unsigned int next = static_cast<unsigned int>(from);
    for (int fd : kept) {
        if (fd < from) continue;
        if (static_cast<unsigned int>(fd) > next)
            syscall(SYS_close_range, next, static_cast<unsigned int>(fd) - 1, 0);
        next = static_cast<unsigned int>(fd) + 1;
    }
    syscall(SYS_close_range, next, ~0U, 0);
}

// Async-signal-safe: between vfork and execve (the credentials: credentials.cpp).
int prepare_sandboxed(void* context) {
    SandboxRun& run = *static_cast<SandboxRun*>(context);
    // Into the worker's cgroup before anything else: all it starts is counted.
    if (run.cgroup) {
        if (const int error = cgroup_join()) return error;
    } else {
        // The sampler leaves the run's stdin out of its memory. A vfork child
        // shares the runner's memory: the runner reads this after the start.
        struct stat input {};
        if (fstat(STDIN_FILENO, &input) == 0)
            run.history.input = {static_cast<unsigned long>(input.st_dev),
                                 static_cast<unsigned long>(input.st_ino)};
    }
    // Only 0, 1 and 2 survive execve.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 65536; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (chdir(SANDBOX_SCRATCH_DIR) != 0) return errno;
    if (const int error = run_as_programs_do()) return error;
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    if (run.process_limit > 0) {
        // Counted per user in the sandbox's user namespace: a fork bomb stops here.
        // The launcher, init and init's spawner thread may count under the same uid: room for them.
        const rlim_t most = static_cast<rlim_t>(run.process_limit) + 4;
        struct rlimit processes = {most, most};
        if (setrlimit(RLIMIT_NPROC, &processes) != 0) return errno;
    }
    if (const int error = become_program_user(run.drop_groups)) return error;
    return check_filtered();  // inherited from the thread that started it (filter.hpp)
}

bool begin_namespace_run(const ChildInvocation& invocation, SandboxRun& run, std::string& error) {
    run.children_cpu_at_start = children_cpu_seconds(&run.rss_at_start_kb);
    run.cgroup = worker_has_cgroup();
    return !run.cgroup || cgroup_begin(invocation, run.baseline, error);
}

bool check_namespace(void* context, const ChildInvocation& invocation, ChildResult& result,
                     LimitEvidence& evidence) {
    SandboxRun& run = *static_cast<SandboxRun*>(context);
    bool passed = false;
    if (run.cgroup) {
        // The kernel has refused or killed already; the CPU count is exact.
        cgroup_read(run.baseline, run.reading);
        result.peak_memory_bytes = std::max(result.peak_memory_bytes, run.reading.own_peak_bytes);
        if (run.reading.oom_killed) evidence.memory = LimitEnforcer::KERNEL, passed = true;
        if (run.reading.forks_refused) evidence.processes = LimitEnforcer::KERNEL, passed = true;
        if (invocation.cpu_limit_seconds > 0 && run.reading.cpu_seconds > invocation.cpu_limit_seconds)
            evidence.cpu = LimitEnforcer::SAMPLER, passed = true;
    } else {
        TreeSample sample;
        // What ended and was reaped by init counts too.
        sample_all_processes(getpid(), children_cpu_seconds() - run.children_cpu_at_start, run.history,
                             sample);
        passed = sampled_limits(invocation, sample, result, evidence);
    }
    if (passed) return true;
    if (!scratch_full()) return false;
    evidence.scratch = LimitEnforcer::KERNEL;
    return true;
}

void end_namespace() {
    // With no child left init is alone in its PID namespace: every other
    // process descends from one of its children. That is the common case.
    for (;;) {
        int status = 0;
        pid_t got = waitpid(-1, &status, WNOHANG | __WALL);
        if (got < 0 && errno == ECHILD) return;
        if (got > 0) continue;
        kill(-1, SIGKILL);
        got = waitpid(-1, &status, __WALL);
        if (got < 0 && errno == ECHILD) return;
    }
}

void finish_namespace(void* context, const ChildInvocation& invocation, ChildResult& result,
                      LimitEvidence& evidence) {
    SandboxRun& run = *static_cast<SandboxRun*>(context);
    end_namespace();
    run.finished = true;
    if (look_at_scratch()) evidence.scratch = LimitEnforcer::KERNEL;
    long rss_after_kb = 0;
    const double reaped_cpu = children_cpu_seconds(&rss_after_kb) - run.children_cpu_at_start;
    result.cpu_seconds = std::max(result.cpu_seconds, reaped_cpu);
    if (run.cgroup) {
        cgroup_end(run.baseline, run.reading);  // nothing of the instance runs any more
        result.cpu_seconds = std::max(result.cpu_seconds, run.reading.cpu_seconds);
        // The program's own memory: not the leader's resident set, which
        // counts the pages of the files it mapped.
        result.peak_memory_bytes = run.reading.own_peak_bytes;
        if (run.reading.oom_killed) evidence.memory = LimitEnforcer::KERNEL;
        if (run.reading.forks_refused) evidence.processes = LimitEnforcer::KERNEL;
        (void)invocation;
        return;
    }
    result.cpu_seconds = std::max(result.cpu_seconds, history_cpu_seconds(run.history));
    if (rss_after_kb > run.rss_at_start_kb)
        result.peak_memory_bytes =
            std::max(result.peak_memory_bytes, static_cast<std::size_t>(rss_after_kb) << 10);
}

void kill_namespace(void*) { kill(-1, SIGKILL); }

#else

void close_descriptors_except(int from, const std::vector<int>& keep) {
    const long most = sysconf(_SC_OPEN_MAX);
    for (int fd = from; fd < (most > 0 ? most : 1024); ++fd)
        if (std::find(keep.begin(), keep.end(), fd) == keep.end()) close(fd);
}
int prepare_sandboxed(void*) { return ENOSYS; }
bool check_namespace(void*, const ChildInvocation&, ChildResult&, LimitEvidence&) { return false; }
void kill_namespace(void*) {}
bool begin_namespace_run(const ChildInvocation&, SandboxRun&, std::string&) { return true; }
void finish_namespace(void*, const ChildInvocation&, ChildResult&, LimitEvidence&) {}
void end_namespace() {}

#endif
