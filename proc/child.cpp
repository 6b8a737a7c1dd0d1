// The bounded child-process runner declared in child.hpp.
//
// One run:
//   1. Under one process-wide mutex: make every descriptor the child gets
//      (all close-on-exec, so that no child started by another thread keeps
//      them), write a prefilled stdin, fork, and close the child's ends again
//      in the parent. The child makes its own process group, sets up its
//      descriptors, signals and memory bound, and executes the program; a
//      failure on the way is reported through a close-on-exec pipe that a
//      successful execve closes unwritten.
//   2. One poll loop feeds a streamed stdin, reads stdout and stderr, and
//      enforces the time and output limits. It also looks every few
//      milliseconds whether the leader has ended, since a grandchild may keep
//      the pipes open long after.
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

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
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
    if (pipe(ends) != 0) return errno;
    for (int& end : ends) {
        if (fcntl(end, F_SETFD, FD_CLOEXEC) != 0 || (end = above_standard(end)) < 0) {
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
    int in, out, err, report;
    struct sigaction sigpipe;
    bool limit_memory;
    struct rlimit memory;
};

[[noreturn]] void report_and_exit(int report, int error) {
    ssize_t ignored = write(report, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// Between fork and execve: async-signal-safe calls only.
[[noreturn]] void start_in_child(const Launch& launch) {
    if (setpgid(0, 0) != 0) report_and_exit(launch.report, errno);
    if (dup2(launch.in, STDIN_FILENO) < 0) report_and_exit(launch.report, errno);
    if (launch.out < 0)
        close(STDOUT_FILENO);
    else if (dup2(launch.out, STDOUT_FILENO) < 0)
        report_and_exit(launch.report, errno);
    if (dup2(launch.err, STDERR_FILENO) < 0) report_and_exit(launch.report, errno);
    if (sigaction(SIGPIPE, &launch.sigpipe, nullptr) != 0) report_and_exit(launch.report, errno);
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) report_and_exit(launch.report, errno);
    if (launch.limit_memory && setrlimit(RLIMIT_AS, &launch.memory) != 0)
        report_and_exit(launch.report, errno);
    execve(launch.path, launch.argv, environ);
    report_and_exit(launch.report, errno);
}

struct rlimit memory_bound(std::size_t bytes) {
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    rlim_t wanted = static_cast<rlim_t>(bytes);
    if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) wanted = limit.rlim_max;
    limit.rlim_cur = wanted;
    limit.rlim_max = wanted;
    return limit;
}

struct Leader {
    pid_t pid = -1;
    int registry_slot = -1;
    bool ended = false;   // seen ended
    bool reaped = false;  // waited for: status and usage are filled
    bool group_killed = false;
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

void kill_group(Leader& leader) {
    if (leader.group_killed) return;
    kill(-leader.pid, SIGKILL);
    leader.group_killed = true;
}

void finish(Leader& leader) {
    kill_group(leader);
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

// Feeds stdin and collects the output until the leader has ended and the
// pipes are closed, or a limit is hit.
void supervise(const ChildInvocation& invocation, Descriptors& d, Leader& leader, ChildResult& result,
               Clock::time_point start) {
    const bool timed = invocation.time_limit_seconds > 0;
    const Clock::time_point deadline =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                    timed ? std::min(invocation.time_limit_seconds, LONGEST_LIMIT) : 0));
    const std::size_t output_limit = invocation.output_limit_bytes;
    Clock::time_point next_look = start;
    milliseconds look_interval = LOOK_FIRST;
    Clock::time_point drain_until{};
    Feed feed;
    bool were_open = true;
    while (true) {
        const Clock::time_point now = Clock::now();
        const bool open = d.feed_in >= 0 || d.out_read >= 0 || d.err_read >= 0;
        if (were_open && !open) look_interval = LOOK_FIRST;  // the leader is likely ending now
        were_open = open;
        if (!leader.ended && (now >= next_look || !open || (timed && now >= deadline))) {
            if (leader_has_ended(leader)) {
                // End what it left behind, so that no grandchild holds the pipes.
                kill_group(leader);
                drain_until = now + ESCAPED_GRACE;
            } else {
                next_look = now + look_interval;
                look_interval = std::min(look_interval * 2, LOOK_MOST);
            }
        }
        if (leader.ended && (!open || now >= drain_until)) return;
        if (!leader.ended && timed && now >= deadline) {
            result.end = ChildEnd::TIME_LIMIT;
            return;
        }
        Clock::time_point wake = leader.ended ? drain_until : next_look;
        if (!leader.ended && timed) wake = std::min(wake, deadline);

        pollfd fds[3];
        int* owners[3];
        nfds_t count = 0;
        for (int* fd : {&d.feed_in, &d.out_read, &d.err_read}) {
            if (*fd < 0) continue;
            fds[count] = {*fd, static_cast<short>(fd == &d.feed_in ? POLLOUT : POLLIN), 0};
            owners[count++] = fd;
        }
        if (poll(fds, count, poll_timeout(now, wake)) < 0) continue;  // EINTR
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            if (owners[i] == &d.feed_in) {
                feed_stdin(invocation, d, feed, result);
                continue;
            }
            // At most one byte past the limit is read, over stdout and stderr.
            const std::size_t captured = result.out.size() + result.err.size();
            if (output_limit != 0 && captured > output_limit) break;
            const std::size_t left = output_limit - captured;
            const std::size_t room = output_limit == 0 || left >= IO_BLOCK ? IO_BLOCK : left + 1;
            read_output(*owners[i], owners[i] == &d.out_read ? result.out : result.err, room);
        }
        if (output_limit != 0 && result.out.size() + result.err.size() > output_limit) {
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
    if (invocation.stdin_mode == ChildStdin::REGULAR_FILE)
        result.stdin_offset = lseek(d.kept_in, 0, SEEK_CUR);
    if (invocation.stdin_mode == ChildStdin::PIPE_PREFILLED) read_what_is_left(d.kept_in, result.unread);
}

Launch prepare_launch(const ChildInvocation& invocation, char* const* argv, const Descriptors& d) {
    Launch launch;
    launch.path = invocation.path.c_str();
    launch.argv = argv;
    launch.in = d.child_in;
    launch.out = d.child_out;
    launch.err = d.child_err;
    launch.report = d.report_write;
    std::memset(&launch.sigpipe, 0, sizeof launch.sigpipe);
    launch.sigpipe.sa_handler = invocation.sigpipe_ignored ? SIG_IGN : SIG_DFL;
    sigemptyset(&launch.sigpipe.sa_mask);
    launch.limit_memory = invocation.memory_limit_bytes != 0;
    launch.memory = memory_bound(invocation.memory_limit_bytes);
    return launch;
}

// Makes the descriptors and forks, under the mutex; returns 0 or the errno
// of the failure. The parent is left with its own ends only.
int start_child(const ChildInvocation& invocation, char* const* argv, Descriptors& d, Leader& leader) {
    std::lock_guard<std::mutex> lock(g_fork_mutex);
    int error = open_stdin(invocation, d);
    if (error == 0) error = open_stdout(invocation, d);
    if (error == 0) error = make_pipe(d.report_read, d.report_write);
    if (error != 0) return error;
    const Launch launch = prepare_launch(invocation, argv, d);
    leader.pid = fork();
    if (leader.pid == 0) start_in_child(launch);
    if (leader.pid < 0) return errno;
    setpgid(leader.pid, leader.pid);  // also here: the child may not have run yet
    leader.registry_slot = register_group(leader.pid);
    d.close_child_ends();
    return 0;
}

}  // namespace

ChildResult run_child(const ChildInvocation& invocation) {
    ignore_sigpipe_once();
    ChildResult result;
    const Clock::time_point start = Clock::now();

    // execve does not change its arguments; the vector only lacks const.
    std::vector<char*> argv;
    for (const std::string& arg : invocation.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    Descriptors d;
    Leader leader;
    std::memset(&leader.usage, 0, sizeof leader.usage);
    if (const int error = start_child(invocation, argv.data(), d, leader)) {
        d.close_all();
        result.start_error = error;
        return result;
    }

    int start_error = 0;
    ssize_t got;
    while ((got = read(d.report_read, &start_error, sizeof start_error)) < 0 && errno == EINTR) {}
    if (got == static_cast<ssize_t>(sizeof start_error)) {
        finish(leader);
        d.close_all();
        result.start_error = start_error;
        result.wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return result;
    }

    supervise(invocation, d, leader, result, start);
    for (int* fd : {&d.feed_in, &d.out_read, &d.err_read}) close_fd(*fd);
    finish(leader);
    result.wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    fill_ending(invocation, d, leader, result);
    d.close_all();
    return result;
}

void kill_running_children() {
    const int saved_errno = errno;
    for (std::atomic<pid_t>& slot : g_running_groups) {
        const pid_t group = slot.load();
        if (group > 0) kill(-group, SIGKILL);
    }
    errno = saved_errno;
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
