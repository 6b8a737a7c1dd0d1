// The registry of running groups: every child's process group while it
// runs, so that a signal handler can pause, resume or kill all of them
// (pause_runs, resume_runs, kill_running_children in child.hpp). Plain
// lock-free atomics only: the handlers read them.
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <csignal>

#include "proc/spawn.hpp"

namespace {

// The registry of running groups, read by kill_running_children from a
// signal handler: plain lock-free atomics, 0 for a free slot.
constexpr std::size_t REGISTRY_SLOTS = 1024;
static_assert(std::atomic<pid_t>::is_always_lock_free);
std::atomic<pid_t> g_running_groups[REGISTRY_SLOTS];
// In a sandbox's init every other process of the PID namespace belongs to the run.
volatile std::sig_atomic_t g_whole_namespace = 0;

// Pauses: while g_paused_since is not 0 the runs are stopped; the paused
// nanoseconds so far are in g_paused_total. Written by signal handlers.
static_assert(std::atomic<long long>::is_always_lock_free);
std::atomic<long long> g_paused_since{0};
std::atomic<long long> g_paused_total{0};

long long monotonic_ns() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Counts the calls of kill_running_children. A child registered after the
// registry was read is killed by its own starter instead: it compares the
// count from before the fork with the count after registering (both atomics
// sequentially consistent, so one side always sees the other).
static_assert(std::atomic<unsigned long>::is_always_lock_free);
std::atomic<unsigned long> g_kill_requests{0};

}  // namespace

int register_group(pid_t group) {
    for (std::size_t i = 0; i < REGISTRY_SLOTS; ++i) {
        pid_t expected = 0;
        if (g_running_groups[i].compare_exchange_strong(expected, group)) return static_cast<int>(i);
    }
    return -1;  // full: this child is not reached by kill_running_children
}

void unregister_group(int slot) {
    if (slot >= 0) g_running_groups[slot].store(0);
}

unsigned long kill_requests() { return g_kill_requests.load(); }

bool runs_paused() { return g_paused_since.load() != 0; }

void stop_again() {
    if (runs_paused()) pause_runs();
}

void kill_running_children() {
    const int saved_errno = errno;
    g_kill_requests.fetch_add(1);
    for (std::atomic<pid_t>& slot : g_running_groups) {
        const pid_t group = slot.load();
        if (group > 0) kill(-group, SIGKILL);
    }
    errno = saved_errno;
}

double paused_seconds() {
    const long long since = g_paused_since.load();
    const long long total = g_paused_total.load() + (since != 0 ? monotonic_ns() - since : 0);
    return static_cast<double>(total) / 1e9;
}

void pause_runs() {
    const int saved_errno = errno;
    long long expected = 0;
    g_paused_since.compare_exchange_strong(expected, monotonic_ns());
    for (std::atomic<pid_t>& slot : g_running_groups) {
        const pid_t group = slot.load();
        if (group > 0) kill(-group, SIGSTOP);
    }
    if (g_whole_namespace) kill(-1, SIGSTOP);
    errno = saved_errno;
}

void resume_runs() {
    const int saved_errno = errno;
    if (g_whole_namespace) kill(-1, SIGCONT);
    for (std::atomic<pid_t>& slot : g_running_groups) {
        const pid_t group = slot.load();
        if (group > 0) kill(-group, SIGCONT);
    }
    const long long since = g_paused_since.exchange(0);
    if (since != 0) g_paused_total.fetch_add(monotonic_ns() - since);
    errno = saved_errno;
}

void runs_fill_namespace() { g_whole_namespace = true; }
