// The last steps of a sandboxed program before execve, and the watch over
// its tree: CPU, resident memory and tasks sampled from the PID namespace's
// /proc, the scratch's fill, and the kill of everything in the namespace.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "proc/internal.hpp"
#include "proc/measure.hpp"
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
    const SandboxRun& run = *static_cast<const SandboxRun*>(context);
    // Only 0, 1 and 2 survive execve.
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < 65536; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (chdir(SANDBOX_SCRATCH_DIR) != 0) return errno;
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    if (run.process_limit > 0) {
        // Counted per user in the sandbox's user namespace: a fork bomb stops here.
        // The launcher and init may count under the same uid: room for them.
        const rlim_t most = static_cast<rlim_t>(run.process_limit) + 3;
        struct rlimit processes = {most, most};
        if (setrlimit(RLIMIT_NPROC, &processes) != 0) return errno;
    }
    if (const int error = become_program_user(run.drop_groups)) return error;
    return 0;
}

ChildEnd check_namespace(void* context, const ChildInvocation& invocation, ChildResult& result) {
    const SandboxRun& run = *static_cast<const SandboxRun*>(context);
    TreeSample sample;
    add_all_processes(getpid(), sample);
    // What ended and was reaped by init counts too.
    sample.cpu_seconds += children_cpu_seconds() - run.children_cpu_at_start;
    const ChildEnd hit = limit_hit(invocation, sample, result);
    if (hit != ChildEnd::EXITED) return hit;
    return scratch_full() ? ChildEnd::SCRATCH_LIMIT : ChildEnd::EXITED;
}

void kill_namespace(void*) { kill(-1, SIGKILL); }

#else

void close_descriptors_except(int from, const std::vector<int>& keep) {
    const long most = sysconf(_SC_OPEN_MAX);
    for (int fd = from; fd < (most > 0 ? most : 1024); ++fd)
        if (std::find(keep.begin(), keep.end(), fd) == keep.end()) close(fd);
}
int prepare_sandboxed(void*) { return ENOSYS; }
ChildEnd check_namespace(void*, const ChildInvocation&, ChildResult&) { return ChildEnd::EXITED; }
void kill_namespace(void*) {}

#endif
