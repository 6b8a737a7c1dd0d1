// The bounded child-process runner declared in child.hpp: the supervision
// of one run, and the one function that decides which limit ended it.
//
// One run:
//   1. spawn.cpp: under one process-wide mutex, make every descriptor the
//      child gets, vfork and execute the program (registered in groups.cpp).
//   2. One poll loop feeds a streamed stdin, reads stdout and stderr, and
//      enforces the time and output limits. It also watches whether the
//      leader has ended (its pidfd, or a look every few milliseconds), since
//      a grandchild may keep the pipes open long after.
//   3. What is left of the group is killed while the leader is not yet
//      reaped, then the leader is reaped with wait4 for its resource use.
//   4. The hooks' final figures (a sandbox worker's cgroup or sampler), and
//      decide_ending makes the ending of every limit seen passed.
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

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "proc/measure.hpp"
#include "proc/spawn.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long output is still read after the leader ended and its group was
// killed: only a process that left the group can hold the pipes that long.
constexpr milliseconds ESCAPED_GRACE{1000};
constexpr milliseconds LOOK_FIRST{1};
constexpr milliseconds LOOK_MOST{20};
// How often the tree is measured for its CPU, memory and process limits.
constexpr milliseconds SAMPLE_FIRST{4};
constexpr milliseconds SAMPLE_MOST{5};
constexpr milliseconds PAUSED_LOOK{50};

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

// What made the caller's child_ended_fd readable, read and dropped.
void drain_child_ends(int fd) {
    char records[512];
    ssize_t got;
    while ((got = read(fd, records, sizeof records)) > 0 || (got < 0 && errno == EINTR)) {}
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
bool check_leader(const ChildInvocation& invocation, pid_t leader, ChildResult& result,
                  LimitEvidence& evidence) {
    TreeSample sample;
    if (!add_process_sample(leader, sample)) return false;
    return sampled_limits(invocation, sample, result, evidence);
}

// Feeds stdin and collects the output until the leader has ended and the
// pipes are closed, or a limit is passed (into evidence). While the runs are
// paused no limit is looked at and the wall-clock deadline moves on.
void supervise(const ChildInvocation& invocation, const ChildHooks* hooks, Descriptors& d, Leader& leader,
               ChildResult& result, LimitEvidence& evidence, Clock::time_point start,
               double paused_at_start) {
    const bool timed = invocation.time_limit_seconds > 0;
    const Clock::duration limit = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(timed ? std::min(invocation.time_limit_seconds, LONGEST_LIMIT) : 0));
    const bool measured = invocation.cpu_limit_seconds > 0 || invocation.memory_limit_bytes > 0 ||
                          invocation.process_limit > 0 || (hooks != nullptr && hooks->check != nullptr);
    const std::size_t output_limit = invocation.output_limit_bytes;
    const bool err_counts = invocation.stderr_counts_toward_output_limit;
    // With a pidfd (or the caller's descriptor for every child's end) its
    // readiness tells the end; the looks are a slow fallback.
    int child_ended = hooks != nullptr ? hooks->child_ended_fd : -1;
    const bool told = leader.pidfd >= 0 || child_ended >= 0;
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
        const bool paused = runs_paused();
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
            evidence.wall = LimitEnforcer::SAMPLER;
            return;
        }
        if (!leader.ended && measured && !paused && now >= next_sample) {
            const bool passed = hooks != nullptr && hooks->check != nullptr
                                    ? hooks->check(hooks->context, invocation, result, evidence)
                                    : check_leader(invocation, leader.pid, result, evidence);
            if (passed) return;
            next_sample = now + sample_interval;
            sample_interval = std::min(sample_interval * 2, SAMPLE_MOST);
        }
        if (paused) stop_again();
        Clock::time_point wake = leader.ended ? drain_until : next_look;
        if (!leader.ended && timed) wake = std::min(wake, deadline);
        if (!leader.ended && measured) wake = std::min(wake, next_sample);
        if (paused) wake = now + PAUSED_LOOK;

        pollfd fds[6];
        int* owners[6];
        nfds_t count = 0;
        for (int* fd : {&d.feed_in, &d.out_read, &d.err_read, &leader.pidfd, &watched, &child_ended}) {
            if (*fd < 0 || ((fd == &leader.pidfd || fd == &child_ended) && leader.ended)) continue;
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
            if (owners[i] == &child_ended) {
                drain_child_ends(child_ended);
                next_look = now;  // a child has ended, perhaps the leader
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
            evidence.output = LimitEnforcer::SAMPLER;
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
// The leader's own ending, its resource use and what is left of its stdin.
void fill_ending(const ChildInvocation& invocation, const Descriptors& d, const Leader& leader,
                 ChildResult& result) {
    if (WIFSIGNALED(leader.status)) {
        result.end = ChildEnd::SIGNALED;
        result.signal_number = WTERMSIG(leader.status);
    } else {
        result.end = ChildEnd::EXITED;
        result.exit_status = WEXITSTATUS(leader.status);
    }
    result.cpu_seconds = seconds(leader.usage.ru_utime) + seconds(leader.usage.ru_stime);
#if defined(__APPLE__)
    result.max_rss_kb = static_cast<long>(leader.usage.ru_maxrss / 1024);  // bytes on macOS
#else
    result.max_rss_kb = static_cast<long>(leader.usage.ru_maxrss);  // KiB
#endif
    result.peak_memory_bytes =
        std::max(result.peak_memory_bytes, static_cast<std::size_t>(std::max(result.max_rss_kb, 0L)) << 10);
    if (invocation.stdin_mode == ChildStdin::REGULAR_FILE || invocation.stdin_mode == ChildStdin::MEMORY)
        result.stdin_offset = lseek(d.kept_in, 0, SEEK_CUR);
    if (invocation.stdin_mode == ChildStdin::PIPE_PREFILLED) read_what_is_left(d.kept_in, result.unread);
}

}  // namespace

void final_figures_evidence(const ChildInvocation& invocation, const ChildResult& result,
                            LimitEvidence& evidence) {
    if (invocation.cpu_limit_seconds > 0) {
        if (result.end == ChildEnd::SIGNALED && result.signal_number == SIGXCPU)
            evidence.cpu = LimitEnforcer::KERNEL;
        else if (result.cpu_seconds > invocation.cpu_limit_seconds && evidence.cpu == LimitEnforcer::NONE)
            evidence.cpu = LimitEnforcer::SAMPLER;
    }
    if (invocation.memory_limit_bytes > 0 && result.peak_memory_bytes > invocation.memory_limit_bytes &&
        evidence.memory == LimitEnforcer::NONE)
        evidence.memory = LimitEnforcer::SAMPLER;
}

void decide_ending(const LimitEvidence& evidence, ChildResult& result) {
    const struct {
        LimitEnforcer seen;
        ChildEnd end;
    } order[] = {
        {evidence.processes, ChildEnd::PROCESS_LIMIT}, {evidence.memory, ChildEnd::MEMORY_LIMIT},
        {evidence.scratch, ChildEnd::SCRATCH_LIMIT},   {evidence.output, ChildEnd::OUTPUT_LIMIT},
        {evidence.cpu, ChildEnd::CPU_LIMIT},           {evidence.wall, ChildEnd::TIME_LIMIT},
    };
    for (const auto& limit : order) {
        if (limit.seen == LimitEnforcer::NONE) continue;
        result.end = limit.end;
        result.enforced_by = limit.seen;
        result.exit_status = 0;
        result.signal_number = 0;
        return;
    }
    result.enforced_by = LimitEnforcer::NONE;
}

ChildResult run_child(const ChildInvocation& invocation) { return run_child_hooked(invocation, nullptr); }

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

    LimitEvidence evidence;
    supervise(invocation, hooks, d, leader, result, evidence, start, paused_at_start);
    for (int* fd : {&d.feed_in, &d.out_read, &d.err_read}) close_fd(*fd);
    finish(leader, hooks);
    result.wall_seconds = std::max(
        0.0, std::chrono::duration<double>(Clock::now() - start).count() - paused_after(paused_at_start));
    fill_ending(invocation, d, leader, result);
    d.close_all();
    if (hooks != nullptr && hooks->after != nullptr)
        hooks->after(hooks->context, invocation, result, evidence);
    final_figures_evidence(invocation, result, evidence);
    decide_ending(evidence, result);
    return result;
}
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
