// The start of one run: its descriptors (pipes, the stdin file or memfd,
// all close-on-exec), and vfork/exec of the child, which makes its own
// process group, puts its descriptors, signals and bounds in place and
// executes the program. A failure on the way comes back through shared
// memory (vfork) or a close-on-exec pipe that a successful execve closes
// unwritten.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/mman.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "proc/spawn.hpp"

extern char** environ;

namespace {

// Held over "make the descriptors, fork, close the child's ends", so that no
// other thread's child inherits a descriptor of this one.
std::mutex g_fork_mutex;

}  // namespace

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

int set_nonblocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ? errno : 0;
}

void Descriptors::close_child_ends() {
    if (child_in != kept_in) close_fd(child_in);
    child_in = -1;
    if (child_err != child_out) close_fd(child_err);
    child_err = -1;
    close_fd(child_out);
    close_fd(report_write);
}

void Descriptors::close_all() {
    close_child_ends();
    for (int* fd : {&kept_in, &feed_in, &out_read, &err_read, &report_read}) close_fd(*fd);
}

namespace {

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
    struct rlimit address_space = {0, 0}, stack = {0, 0}, cpu = {0, 0};  // each set where its limit_ is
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
    if (launch.limit_address_space)
        launch.address_space = bound(RLIMIT_AS, static_cast<rlim_t>(invocation.address_space_limit_bytes),
                                     static_cast<rlim_t>(invocation.address_space_limit_bytes));
    // A large local array works as after "ulimit -s" of the memory limit.
    launch.limit_stack = invocation.memory_limit_bytes != 0;
    if (launch.limit_stack)
        launch.stack = bound(RLIMIT_STACK, static_cast<rlim_t>(invocation.memory_limit_bytes),
                             static_cast<rlim_t>(invocation.memory_limit_bytes));
    // The backstop of the CPU limit, per process: SIGXCPU a second after it, SIGKILL a second later.
    launch.limit_cpu = invocation.cpu_limit_seconds > 0;
    if (launch.limit_cpu) {
        const rlim_t cpu =
            static_cast<rlim_t>(std::ceil(std::min(invocation.cpu_limit_seconds, LONGEST_LIMIT))) + 1;
        launch.cpu = bound(RLIMIT_CPU, cpu, cpu + 1);
    }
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

}  // namespace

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
    const unsigned long kills_before = kill_requests();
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
    if (kill_requests() != kills_before) kill(-leader.pid, SIGKILL);
#if defined(__linux__) && defined(SYS_pidfd_open)
    // Readable when the leader ends, so that the end is seen at once (close-on-exec, as every pidfd),
    // unless the caller tells every child's end another way.
    if (hooks == nullptr || hooks->child_ended_fd < 0)
        leader.pidfd = static_cast<int>(syscall(SYS_pidfd_open, leader.pid, 0));
#endif
    d.close_child_ends();
    return 0;
}
void handled_signals(sigset_t& set) {
    sigemptyset(&set);
#if defined(__linux__)
    for (int number = 1; number < NSIG; ++number) {
        struct sigaction current;
        if (sigaction(number, nullptr, &current) == 0 && not_default(current)) sigaddset(&set, number);
    }
#endif
}
