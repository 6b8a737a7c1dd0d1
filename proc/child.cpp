// The bounded child-process runner declared in child.hpp.
//
// One run:
//   1. Under one process-wide mutex: make every descriptor the child gets
//      (all close-on-exec, so that no child started by another thread keeps
//      them), write a prefilled stdin, fork (vfork on Linux), and close the
//      child's ends again in the parent. The child makes its own process
//      group, sets up its descriptors, signals and memory bound, and executes
//      the program; a failure on the way is reported through shared memory
//      (vfork) or a close-on-exec pipe that a successful execve closes
//      unwritten.
//   2. One poll loop feeds a streamed stdin, reads stdout and stderr, and
//      enforces the time and output limits. It also watches whether the
//      leader has ended (its pidfd, or a look every few milliseconds), since
//      a grandchild may keep the pipes open long after.
//   3. What is left of the group is killed while the leader is not yet
//      reaped, then the leader is reaped with wait4 for its resource use.
//
// The group id is the leader's pid, which the system does not hand out again
// while the leader is an unreaped zombie. Linux: the end of the leader is seen
// with waitid(WEXITED | WNOWAIT), which leaves it a zombie, and every signal to
// the group is sent before the reap. macOS, whose waitid is not reliable: the
// leader is reaped by wait4(WNOHANG) as soon as it has ended and the group is
// signalled right after; the id then stays reserved while any member of the
// group lives, so the signal could reach a stranger only if the group was
// already empty and the whole pid space wrapped around in that moment.
#include "proc/child.hpp"

#include "proc/measure.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mman.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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

// Held over "make the descriptors, fork, close the child's ends", so that no
// other thread's child inherits a descriptor of this one.
std::mutex g_fork_mutex;

constexpr std::size_t IO_BLOCK = 1 << 16;
// How long output is still read after the leader ended and its group was
// killed: only a process that left the group can hold the pipes that long.
constexpr milliseconds ESCAPED_GRACE{1000};
constexpr double LONGEST_LIMIT = 1e9;  // seconds: beyond it a time limit is as good as none
constexpr milliseconds LOOK_FIRST{1};
constexpr milliseconds LOOK_MOST{20};
// How often the tree is measured for its CPU, memory and process limits.
constexpr milliseconds SAMPLE_FIRST{4};
constexpr milliseconds SAMPLE_MOST{5};
constexpr milliseconds PAUSED_LOOK{50};

int register_group(pid_t group) {
    for (std::size_t i = 0; i < REGISTRY_SLOTS; ++i) {
        pid_t expected = 0;
        if (g_running_groups[i].compare_exchange_strong(expected, group)) return static_cast<int>(i);
    }
    return -1;  // full: this child is not reached by kill_running_children
}

// Counts the calls of kill_running_children. A child registered after the
// registry was read is killed by its own starter instead: it compares the
// count from before the fork with the count after registering (both atomics
// sequentially consistent, so one side always sees the other).
static_assert(std::atomic<unsigned long>::is_always_lock_free);
std::atomic<unsigned long> g_kill_requests{0};

void unregister_group(int slot) {
    if (slot >= 0) g_running_groups[slot].store(0);
}

// Writing into a pipe whose reader is gone must fail with EPIPE here rather
// than end this process; a handler the caller installed is left alone.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current;
        std::memset(&current, 0, sizeof current);
        if (sigaction(SIGPIPE, nullptr, &current) != 0) return;
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
        struct sigaction ignore;
        std::memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, nullptr);
    });
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// A descriptor above the standard ones: dup2 onto a descriptor that already
// is its target keeps FD_CLOEXEC, and the child would lose it at execve.
int above_standard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

// Returns 0 or the errno of the failure.
int make_pipe(int& read_end, int& write_end) {
    int ends[2];
#if defined(__linux__)
    if (pipe2(ends, O_CLOEXEC) != 0) return errno;
#else
    if (pipe(ends) != 0) return errno;
    for (int& end : ends) {
        if (fcntl(end, F_SETFD, FD_CLOEXEC) != 0) {
            const int error = errno;
            for (int& other : ends) close_fd(other);
            return error;
        }
    }
#endif
    for (int& end : ends) {
        if ((end = above_standard(end)) < 0) {
            const int error = errno;
            for (int& other : ends) close_fd(other);
            return error;
        }
    }
    read_end = ends[0];
    write_end = ends[1];
    return 0;
}

int open_cloexec(const char* path, int flags, int& fd) {
    fd = above_standard(open(path, flags | O_CLOEXEC));
    return fd < 0 ? errno : 0;
}

int set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ? errno : 0;
}

// The descriptors of one run. The child_ ones become the child's 0, 1 and 2
// (child_out -1: closed); the others stay with the runner.
struct Descriptors {
    int child_in = -1, child_out = -1, child_err = -1;
    int kept_in = -1;   // REGULAR_FILE or the prefilled pipe's reader: looked at afterwards
    int feed_in = -1;   // PIPE_STREAMED: the writer
    int out_read = -1;  // stdout, or both with MERGED
    int err_read = -1;
    int report_read = -1, report_write = -1;  // a failed start, from the child

    void close_child_ends() {
        if (child_in != kept_in) close_fd(child_in);
        child_in = -1;
        if (child_err != child_out) close_fd(child_err);
        child_err = -1;
        close_fd(child_out);
        close_fd(report_write);
    }
    void close_all() {
        close_child_ends();
        for (int* fd : {&kept_in, &feed_in, &out_read, &err_read, &report_read}) close_fd(*fd);
    }
};

// Bytes that fit into an empty pipe without blocking; more is an error.
int prefill(int write_end, const std::string& bytes) {
    if (int error = set_nonblocking(write_end)) return error;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(write_end, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? EFBIG : errno;
        done += static_cast<std::size_t>(put);
    }
    return 0;
}

// A read-only view of bytes as a regular file that lives in memory only.
int memory_file(const std::string& bytes, int& fd) {
#if defined(__linux__)
    fd = above_standard(memfd_create("stdin", MFD_CLOEXEC | MFD_ALLOW_SEALING));
#else
    const char* dir = std::getenv("TMPDIR");
    std::string pattern =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/factref-stdin.XXXXXX";
    fd = above_standard(mkstemp(pattern.data()));
    if (fd >= 0) {
        unlink(pattern.c_str());
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
#endif
    if (fd < 0) return errno;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return put < 0 ? errno : EIO;
        done += static_cast<std::size_t>(put);
    }
    if (lseek(fd, 0, SEEK_SET) != 0) return errno;
#if defined(__linux__)
    // The program may not grow or change its input.
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return errno;
#endif
    return 0;
}

int open_stdin(const ChildInvocation& invocation, Descriptors& d) {
    switch (invocation.stdin_mode) {
        case ChildStdin::REGULAR_FILE: {
            const int error = open_cloexec(invocation.stdin_file.c_str(), O_RDONLY, d.kept_in);
            d.child_in = d.kept_in;
            return error;
        }
        case ChildStdin::PIPE_PREFILLED: {
            int writer = -1;
            int error = make_pipe(d.kept_in, writer);
            if (error == 0) error = prefill(writer, invocation.stdin_bytes);
            close_fd(writer);  // the child sees the end of the bytes
            d.child_in = d.kept_in;
            return error;
        }
        case ChildStdin::MEMORY: {
            const int error = memory_file(invocation.stdin_bytes, d.kept_in);
            d.child_in = d.kept_in;
            return error;
        }
        case ChildStdin::PIPE_STREAMED: {
            int error = make_pipe(d.child_in, d.feed_in);
            if (error == 0) error = set_nonblocking(d.feed_in);
            return error;
        }
    }
    return EINVAL;
}

int open_stdout(const ChildInvocation& invocation, Descriptors& d) {
    int error = 0;
    switch (invocation.stdout_mode) {
        case ChildStdout::PIPE: error = make_pipe(d.out_read, d.child_out); break;
        case ChildStdout::MERGED:
            error = make_pipe(d.out_read, d.child_out);
            d.child_err = d.child_out;
            return error;
        case ChildStdout::DEV_FULL: error = open_cloexec("/dev/full", O_WRONLY, d.child_out); break;
        case ChildStdout::CLOSED: break;
        case ChildStdout::BROKEN_PIPE: {
            // The reader is gone before the child exists: every write of the
            // child fails with EPIPE or raises SIGPIPE.
            int reader = -1;
            error = make_pipe(reader, d.child_out);
            close_fd(reader);
            break;
        }
    }
    return error != 0 ? error : make_pipe(d.err_read, d.child_err);
}

// Everything the child needs, prepared before fork.
struct Launch {
    const char* path;
    char* const* argv;
    int in, out, err;
    int report;             // the pipe for a failure, or -1 when failure is set instead
    volatile int* failure;  // Linux: the parent's, shared while the vfork child runs
    struct sigaction sigpipe;
    bool limit_address_space, limit_stack, limit_cpu;
    struct rlimit address_space, stack, cpu;
    const ChildHooks* hooks;
    const sigset_t* handled;  // null: look at every signal
};

[[noreturn]] void report_and_exit(const Launch& launch, int error) {
    if (launch.failure != nullptr) {
        *launch.failure = error;
    } else {
        ssize_t ignored = write(launch.report, &error, sizeof error);
        (void)ignored;
    }
    _exit(127);
}

#if defined(__linux__)
// A handler, or ignored.
bool not_default(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 || action.sa_handler != SIG_DFL;
}

// A vfork child shares the parent's memory: a handler of the parent must not
// run in it. Every signal not at its default goes back to it: execve would
// reset a handled one, but keep an ignored one ignored in the program. When
// the caller knows those signals only they are touched.
void default_handlers(const sigset_t* handled) {
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
        if (handled != nullptr) {
            if (sigismember(handled, number) == 1) sigaction(number, &fallback, nullptr);
            continue;
        }
        struct sigaction current;
        if (sigaction(number, nullptr, &current) != 0 || !not_default(current)) continue;
        sigaction(number, &fallback, nullptr);
    }
}
#endif

// Between fork and execve: async-signal-safe calls only.
[[noreturn]] void start_in_child(const Launch& launch) {
#if defined(__linux__)
    default_handlers(launch.handled);
#endif
    if (setpgid(0, 0) != 0) report_and_exit(launch, errno);
    if (dup2(launch.in, STDIN_FILENO) < 0) report_and_exit(launch, errno);
    if (launch.out < 0)
        close(STDOUT_FILENO);
    else if (dup2(launch.out, STDOUT_FILENO) < 0)
        report_and_exit(launch, errno);
    if (dup2(launch.err, STDERR_FILENO) < 0) report_and_exit(launch, errno);
    if (sigaction(SIGPIPE, &launch.sigpipe, nullptr) != 0) report_and_exit(launch, errno);
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) report_and_exit(launch, errno);
    if (launch.limit_address_space && setrlimit(RLIMIT_AS, &launch.address_space) != 0)
        report_and_exit(launch, errno);
    if (launch.limit_stack && setrlimit(RLIMIT_STACK, &launch.stack) != 0) report_and_exit(launch, errno);
    if (launch.limit_cpu && setrlimit(RLIMIT_CPU, &launch.cpu) != 0) report_and_exit(launch, errno);
    if (launch.hooks != nullptr && launch.hooks->prepare != nullptr)
        if (const int error = launch.hooks->prepare(launch.hooks->context)) report_and_exit(launch, error);
    execve(launch.path, launch.argv, environ);
    report_and_exit(launch, errno);
}

// soft and hard at most the current hard limit, which cannot be raised.
struct rlimit bound(int resource, rlim_t soft, rlim_t hard) {
    struct rlimit limit;
    getrlimit(resource, &limit);
    if (limit.rlim_max != RLIM_INFINITY) {
        soft = std::min(soft, limit.rlim_max);
        hard = std::min(hard, limit.rlim_max);
    }
    limit.rlim_cur = soft;
    limit.rlim_max = hard;
    return limit;
}

struct Leader {
    pid_t pid = -1;
    int registry_slot = -1;
    bool ended = false;   // seen ended
    bool reaped = false;  // waited for: status and usage are filled
    bool group_killed = false;
    int pidfd = -1;  // Linux: readable once the leader has ended
    int status = 0;
    struct rusage usage;
};

void reap_now(Leader& leader, int options) {
    const pid_t got = wait4(leader.pid, &leader.status, options, &leader.usage);
    // ECHILD: someone else waited for it (SIGCHLD ignored); nothing to wait for.
    if (got == leader.pid || (got < 0 && errno == ECHILD)) leader.reaped = leader.ended = true;
}

// Whether the leader has ended; on Linux it stays an unreaped zombie.
bool leader_has_ended(Leader& leader) {
#if defined(__APPLE__)
    reap_now(leader, WNOHANG);
#else
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (waitid(P_PID, static_cast<id_t>(leader.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
        if (info.si_pid == leader.pid) leader.ended = true;
    } else if (errno == ECHILD) {
        leader.ended = leader.reaped = true;
    }
#endif
    return leader.ended;
}

void kill_group(Leader& leader, const ChildHooks* hooks) {
    if (leader.group_killed) return;
    if (hooks != nullptr && hooks->kill_all != nullptr)
        hooks->kill_all(hooks->context);
    else
        kill(-leader.pid, SIGKILL);
    leader.group_killed = true;
}

void finish(Leader& leader, const ChildHooks* hooks) {
    kill_group(leader, hooks);
    close_fd(leader.pidfd);
    unregister_group(leader.registry_slot);
    while (!leader.reaped) reap_now(leader, 0);
}

int poll_timeout(Clock::time_point now, Clock::time_point until) {
    if (until <= now) return 0;
    const auto ms = std::chrono::ceil<milliseconds>(until - now).count();
    return static_cast<int>(std::min<decltype(ms)>(ms, 1000000));
}

// The streamed stdin: what the producer gave and is not yet written.
struct Feed {
    std::string block;
    std::size_t done = 0;
};

void feed_stdin(const ChildInvocation& invocation, Descriptors& d, Feed& feed, ChildResult& result) {
    if (feed.done == feed.block.size()) {
        feed.block.resize(IO_BLOCK);
        const std::size_t got =
            invocation.produce == nullptr
                ? 0
                : invocation.produce(invocation.produce_context, feed.block.data(), IO_BLOCK);
        feed.block.resize(std::min(got, IO_BLOCK));
        feed.done = 0;
        if (feed.block.empty()) {
            close_fd(d.feed_in);
            return;
        }
    }
    const ssize_t put = write(d.feed_in, feed.block.data() + feed.done, feed.block.size() - feed.done);
    if (put >= 0) {
        feed.done += static_cast<std::size_t>(put);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        result.input_cut = true;  // EPIPE: nobody reads the rest
        close_fd(d.feed_in);
    }
}

// Appends at most room bytes of what fd holds.
void read_output(int& fd, std::string& into, std::size_t room) {
    char block[IO_BLOCK];
    const ssize_t got = read(fd, block, std::min(room, sizeof block));
    if (got > 0)
        into.append(block, static_cast<std::size_t>(got));
    else if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
        close_fd(fd);
}

// Seconds paused since `since` (a paused_seconds() figure).
double paused_after(double since) { return paused_seconds() - since; }

// Without a sandbox the leader alone is measured, with the children it
// waited for.
ChildEnd check_leader(const ChildInvocation& invocation, pid_t leader, ChildResult& result) {
    TreeSample sample;
    if (!add_process_sample(leader, sample)) return ChildEnd::EXITED;
    return limit_hit(invocation, sample, result);
}

// Stops again what a pause may have missed (a process forked meanwhile).
void stop_again() {
    if (g_paused_since.load() != 0) pause_runs();
}

// Feeds stdin and collects the output until the leader has ended and the
// pipes are closed, or a limit is hit. While the runs are paused no limit
// is looked at and the wall-clock deadline moves on.
void supervise(const ChildInvocation& invocation, const ChildHooks* hooks, Descriptors& d, Leader& leader,
               ChildResult& result, Clock::time_point start, double paused_at_start) {
    const bool timed = invocation.time_limit_seconds > 0;
    const Clock::duration limit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(timed ? std::min(invocation.time_limit_seconds, LONGEST_LIMIT) : 0));
    const bool measured = invocation.cpu_limit_seconds > 0 || invocation.memory_limit_bytes > 0 ||
                          invocation.process_limit > 0 || (hooks != nullptr && hooks->check != nullptr);
    const std::size_t output_limit = invocation.output_limit_bytes;
    const bool err_counts = invocation.stderr_counts_toward_output_limit;
    // With a pidfd its readiness tells the end; the looks are a slow fallback.
    const bool told = leader.pidfd >= 0;
    Clock::time_point next_look = told ? start + LOOK_MOST : start;
    milliseconds look_interval = told ? LOOK_MOST : LOOK_FIRST;
    Clock::time_point next_sample = start + SAMPLE_FIRST;
    milliseconds sample_interval = SAMPLE_FIRST;
    Clock::time_point drain_until{};
    Feed feed;
    bool were_open = true;
    // The sandbox's system-call filter: its refused calls wait for an answer here.
    int watched = hooks != nullptr && hooks->started != nullptr && hooks->watched_ready != nullptr
                      ? hooks->started(hooks->context, result)
                      : -1;
    while (true) {
        const Clock::time_point now = Clock::now();
        const bool paused = g_paused_since.load() != 0;
        const Clock::time_point deadline = start + limit +
                                           std::chrono::duration_cast<Clock::duration>(
                                               std::chrono::duration<double>(paused_after(paused_at_start)));
        const bool open = d.feed_in >= 0 || d.out_read >= 0 || d.err_read >= 0;
        if (were_open && !open && !told) look_interval = LOOK_FIRST;  // the leader is likely ending now
        were_open = open;
        if (!leader.ended && (now >= next_look || !open || (timed && now >= deadline))) {
            if (leader_has_ended(leader)) {
                // End what it left behind, so that no grandchild holds the pipes.
                kill_group(leader, hooks);
                drain_until = now + ESCAPED_GRACE;
            } else {
                next_look = now + look_interval;
                look_interval = std::min(look_interval * 2, LOOK_MOST);
            }
        }
        if (leader.ended && (!open || now >= drain_until)) return;
        if (!leader.ended && timed && !paused && now >= deadline) {
            result.end = ChildEnd::TIME_LIMIT;
            return;
        }
        if (!leader.ended && measured && !paused && now >= next_sample) {
            const ChildEnd hit = hooks != nullptr && hooks->check != nullptr
                                     ? hooks->check(hooks->context, invocation, result)
                                     : check_leader(invocation, leader.pid, result);
            if (hit != ChildEnd::EXITED) {
                result.end = hit;
                return;
            }
            next_sample = now + sample_interval;
            sample_interval = std::min(sample_interval * 2, SAMPLE_MOST);
        }
        if (paused) stop_again();
        Clock::time_point wake = leader.ended ? drain_until : next_look;
        if (!leader.ended && timed) wake = std::min(wake, deadline);
        if (!leader.ended && measured) wake = std::min(wake, next_sample);
        if (paused) wake = now + PAUSED_LOOK;

        pollfd fds[5];
        int* owners[5];
        nfds_t count = 0;
        for (int* fd : {&d.feed_in, &d.out_read, &d.err_read, &leader.pidfd, &watched}) {
            if (*fd < 0 || (fd == &leader.pidfd && leader.ended)) continue;
            fds[count] = {*fd, static_cast<short>(fd == &d.feed_in ? POLLOUT : POLLIN), 0};
            owners[count++] = fd;
        }
        if (poll(fds, count, poll_timeout(now, wake)) < 0) continue;  // EINTR
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (owners[i] == &leader.pidfd) {
                next_look = now;  // it has ended: look at once
                continue;
            }
            if (owners[i] == &watched) {
                if (!hooks->watched_ready(hooks->context, result)) watched = -1;
                continue;
            }
            if (owners[i] == &d.feed_in) {
                feed_stdin(invocation, d, feed, result);
                continue;
            }
            if (owners[i] == &d.err_read && !err_counts) {
                // Drained; only the start of it is kept.
                read_output(d.err_read, result.err, IO_BLOCK);
                if (result.err.size() > STDERR_KEPT_BYTES) result.err.resize(STDERR_KEPT_BYTES);
                continue;
            }
            // At most one byte past the limit is read, over what counts.
            const std::size_t captured = result.out.size() + (err_counts ? result.err.size() : 0);
            if (output_limit != 0 && captured > output_limit) break;
            const std::size_t left = output_limit - captured;
            const std::size_t room = output_limit == 0 || left >= IO_BLOCK ? IO_BLOCK : left + 1;
            read_output(*owners[i], owners[i] == &d.out_read ? result.out : result.err, room);
        }
        if (output_limit != 0 && result.out.size() + (err_counts ? result.err.size() : 0) > output_limit) {
            result.end = ChildEnd::OUTPUT_LIMIT;
            return;
        }
    }
}

void read_what_is_left(int fd, std::string& into) {
    if (set_nonblocking(fd) != 0) return;
    char block[IO_BLOCK];
    ssize_t got;
    while ((got = read(fd, block, sizeof block)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) into.append(block, static_cast<std::size_t>(got));
}

double seconds(const struct timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

}  // namespace

void apply_final_limits(const ChildInvocation& invocation, ChildResult& result) {
    if (result.end != ChildEnd::EXITED && result.end != ChildEnd::SIGNALED) return;
    const bool cpu_limited = invocation.cpu_limit_seconds > 0;
    if (cpu_limited && (result.cpu_seconds > invocation.cpu_limit_seconds ||
                        (result.end == ChildEnd::SIGNALED && result.signal_number == SIGXCPU)))
        result.end = ChildEnd::CPU_LIMIT;
    else if (invocation.memory_limit_bytes > 0 && result.peak_memory_bytes > invocation.memory_limit_bytes)
        result.end = ChildEnd::MEMORY_LIMIT;
}

namespace {

void fill_ending(const ChildInvocation& invocation, const Descriptors& d, const Leader& leader,
                 ChildResult& result) {
    if (result.end == ChildEnd::NOT_STARTED) {
        if (WIFSIGNALED(leader.status)) {
            result.end = ChildEnd::SIGNALED;
            result.signal_number = WTERMSIG(leader.status);
        } else {
            result.end = ChildEnd::EXITED;
            result.exit_status = WEXITSTATUS(leader.status);
        }
    }
    result.cpu_seconds = seconds(leader.usage.ru_utime) + seconds(leader.usage.ru_stime);
#if defined(__APPLE__)
    result.max_rss_kb = static_cast<long>(leader.usage.ru_maxrss / 1024);  // bytes on macOS
#else
    result.max_rss_kb = static_cast<long>(leader.usage.ru_maxrss);  // KiB
#endif
    result.peak_memory_bytes =
        std::max(result.peak_memory_bytes, static_cast<std::size_t>(std::max(result.max_rss_kb, 0L)) << 10);
    apply_final_limits(invocation, result);
    if (invocation.stdin_mode == ChildStdin::REGULAR_FILE || invocation.stdin_mode == ChildStdin::MEMORY)
        result.stdin_offset = lseek(d.kept_in, 0, SEEK_CUR);
    if (invocation.stdin_mode == ChildStdin::PIPE_PREFILLED) read_what_is_left(d.kept_in, result.unread);
}

Launch prepare_launch(const ChildInvocation& invocation, const ChildHooks* hooks, char* const* argv,
                      const Descriptors& d) {
    Launch launch;
    launch.path = invocation.path.c_str();
    launch.argv = argv;
    launch.in = d.child_in;
    launch.out = d.child_out;
    launch.err = d.child_err;
    launch.report = d.report_write;
    launch.failure = nullptr;
    std::memset(&launch.sigpipe, 0, sizeof launch.sigpipe);
    launch.sigpipe.sa_handler = invocation.sigpipe_ignored ? SIG_IGN : SIG_DFL;
    sigemptyset(&launch.sigpipe.sa_mask);
    launch.limit_address_space = invocation.address_space_limit_bytes != 0;
    launch.address_space = bound(RLIMIT_AS, static_cast<rlim_t>(invocation.address_space_limit_bytes),
                                 static_cast<rlim_t>(invocation.address_space_limit_bytes));
    // A large local array works as after "ulimit -s" of the memory limit.
    launch.limit_stack = invocation.memory_limit_bytes != 0;
    launch.stack = bound(RLIMIT_STACK, static_cast<rlim_t>(invocation.memory_limit_bytes),
                         static_cast<rlim_t>(invocation.memory_limit_bytes));
    // The backstop of the CPU limit, per process: SIGXCPU a second after it, SIGKILL a second later.
    launch.limit_cpu = invocation.cpu_limit_seconds > 0;
    const rlim_t cpu =
        static_cast<rlim_t>(std::ceil(std::min(invocation.cpu_limit_seconds, LONGEST_LIMIT))) + 1;
    launch.cpu = bound(RLIMIT_CPU, cpu, cpu + 1);
    launch.hooks = hooks;
    launch.handled = hooks != nullptr ? hooks->handled_signals : nullptr;
    return launch;
}

#if defined(__linux__)
// vfork: no copy of the parent's page tables and no copy-on-write faults,
// which in a large caller cost more than the program's own start. The parent
// waits until the child has executed the program or failed, so that the
// failure comes back through shared memory and the group exists on return.
// Every signal is blocked meanwhile, so that no handler runs in the child
// before it has put the handlers back to their defaults.
pid_t spawn(Launch& launch, int& start_error) {
    volatile int failure = 0;
    launch.failure = &failure;
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    const pid_t pid = vfork();
    if (pid == 0) start_in_child(launch);
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    start_error = pid > 0 ? failure : 0;
    return pid;
}

struct SpawnCall {
    Launch* launch;
    pid_t pid;
    int error;        // errno of a failed vfork
    int start_error;  // the child's
};

void spawn_call(void* argument) {
    SpawnCall& call = *static_cast<SpawnCall*>(argument);
    call.pid = spawn(*call.launch, call.start_error);
    call.error = errno;
}

// spawn, on the thread the hooks name.
pid_t spawn_hooked(Launch& launch, const ChildHooks* hooks, int& start_error) {
    if (hooks == nullptr || hooks->spawn_on == nullptr) return spawn(launch, start_error);
    SpawnCall call = {&launch, -1, 0, 0};
    hooks->spawn_on(hooks->context, spawn_call, &call);
    errno = call.error;
    start_error = call.start_error;
    return call.pid;
}
#endif

// Makes the descriptors and forks, under the mutex; returns 0 or the errno
// of the failure (start_error: the child's, which then has ended). The
// parent is left with its own ends only.
int start_child(const ChildInvocation& invocation, const ChildHooks* hooks, char* const* argv, Descriptors& d,
                Leader& leader, int& start_error) {
    std::lock_guard<std::mutex> lock(g_fork_mutex);
    int error = open_stdin(invocation, d);
    if (error == 0) error = open_stdout(invocation, d);
#if !defined(__linux__)
    if (error == 0) error = make_pipe(d.report_read, d.report_write);
#endif
    if (error != 0) return error;
    Launch launch = prepare_launch(invocation, hooks, argv, d);
    const unsigned long kills_before = g_kill_requests.load();
#if defined(__linux__)
    leader.pid = spawn_hooked(launch, hooks, start_error);
    if (leader.pid < 0) return errno;
#else
    leader.pid = fork();
    if (leader.pid == 0) start_in_child(launch);
    if (leader.pid < 0) return errno;
    setpgid(leader.pid, leader.pid);  // also here: the child may not have run yet
#endif
    leader.registry_slot = register_group(leader.pid);
    if (g_kill_requests.load() != kills_before) kill(-leader.pid, SIGKILL);
#if defined(__linux__) && defined(SYS_pidfd_open)
    // Readable when the leader ends, so that the end is seen at once.
    leader.pidfd = static_cast<int>(syscall(SYS_pidfd_open, leader.pid, 0));
    if (leader.pidfd >= 0) fcntl(leader.pidfd, F_SETFD, FD_CLOEXEC);
#endif
    d.close_child_ends();
    return 0;
}

}  // namespace

ChildResult run_child(const ChildInvocation& invocation) { return run_child_hooked(invocation, nullptr); }

void handled_signals(sigset_t& set) {
    sigemptyset(&set);
#if defined(__linux__)
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction current;
        if (sigaction(number, nullptr, &current) == 0 && not_default(current)) sigaddset(&set, number);
    }
#endif
}

ChildResult run_child_hooked(const ChildInvocation& invocation, const ChildHooks* hooks) {
    ignore_sigpipe_once();
    const double paused_at_start = paused_seconds();
    ChildResult result;
    const Clock::time_point start = Clock::now();

    // execve does not change its arguments; the vector only lacks const.
    std::vector<char*> argv;
    for (const std::string& arg : invocation.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    Descriptors d;
    Leader leader;
    std::memset(&leader.usage, 0, sizeof leader.usage);
    int start_error = 0;
    if (const int error = start_child(invocation, hooks, argv.data(), d, leader, start_error)) {
        d.close_all();
        result.start_error = error;
        return result;
    }

    if (d.report_read >= 0) {
        int reported = 0;
        ssize_t got;
        while ((got = read(d.report_read, &reported, sizeof reported)) < 0 && errno == EINTR) {}
        if (got == static_cast<ssize_t>(sizeof reported)) start_error = reported;
    }
    if (start_error != 0) {
        finish(leader, hooks);
        d.close_all();
        result.start_error = start_error;
        result.wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return result;
    }

    supervise(invocation, hooks, d, leader, result, start, paused_at_start);
    for (int* fd : {&d.feed_in, &d.out_read, &d.err_read}) close_fd(*fd);
    finish(leader, hooks);
    result.wall_seconds = std::max(
        0.0, std::chrono::duration<double>(Clock::now() - start).count() - paused_after(paused_at_start));
    fill_ending(invocation, d, leader, result);
    d.close_all();
    return result;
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

std::string signal_name(int number) {
    struct Named {
        int number;
        const char* name;
    };
    static const Named names[] = {
        {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
        {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
        {SIGKILL, "SIGKILL"},     {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
        {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGCHLD, "SIGCHLD"},
        {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"}, {SIGTTIN, "SIGTTIN"},
        {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
        {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGSYS, "SIGSYS"},
    };
    for (const Named& named : names)
        if (named.number == number) return named.name;
    return "signal " + std::to_string(number);
}
