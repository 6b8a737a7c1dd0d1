// The caller's side of the workers: starting them (launcher, namespaces,
// init), handing them instances, passing signals on, stopping them.
//
// Start, per worker: the launcher (forked while the caller has one thread)
// makes a new user namespace and waits; the caller writes its uid and gid
// maps; the launcher makes the other namespaces and forks init, PID 1 of the
// new PID namespace, which builds the view and sends an empty "ready" line or
// the line of what failed. The launcher only waits for init. All workers are
// forked first and then waited for, so that they build their views at once.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/prctl.h>
#endif

#include <dirent.h>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "proc/files.hpp"
#include "proc/internal.hpp"
#include "proc/processors.hpp"
#include "proc/sandbox.hpp"

namespace {

constexpr int MAX_WORKERS = 1024;
constexpr std::size_t READY_LINE_BYTES = 4096;
// Starts the line of a view that could not be built: an error of its own (a
// path that cannot be mounted), not a system without namespaces.
const std::string VIEW_FAILED = "!";
// Signals to a worker: pause, resume, end the instance.
constexpr int PAUSE_SIGNAL = SIGUSR1, RESUME_SIGNAL = SIGUSR2, KILL_SIGNAL = SIGTERM;

pid_t g_signalled[MAX_WORKERS];
std::atomic<int> g_worker_count{0};
static_assert(std::atomic<int>::is_always_lock_free);

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The descriptors of one worker while it starts.
struct Starting {
    pid_t pid = -1;
    int request[2] = {-1, -1};
    int response[2] = {-1, -1};
    int up[2] = {-1, -1};    // launcher to caller: the unshare's errno, then init's pid
    int down[2] = {-1, -1};  // caller to launcher: the maps are written (0) or errno

    void close_all() {
        for (int* pair : {request, response, up, down})
            for (int i = 0; i < 2; ++i) close_fd(pair[i]);
    }
};

// Standard input, output and error of a worker: /dev/null.
void quiet_standard_descriptors() {
    const int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3 && null >= 0; ++fd) dup2(null, fd);
    if (null > 2) close(null);
}

// The start of a worker's child: bound to the caller's life, out of its
// terminal's process group, with only its own descriptors.
void detach(pid_t caller, const std::vector<int>& keep) {
#if defined(__linux__)
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != caller) _exit(1);
    setsid();
    quiet_standard_descriptors();
    close_descriptors_except(3, keep);
}

[[noreturn]] void run_launcher(Starting& s, const ViewPlan& plan, pid_t caller, const WorkerCgroup& cgroup,
                               const std::vector<int>& processors) {
    std::vector<int> keep = cgroup_descriptors(cgroup);
    keep.insert(keep.end(), {s.request[0], s.response[1], s.up[1], s.down[0]});
    detach(caller, keep);
    adopt_worker_cgroup(cgroup);
    cgroup_join_launcher();
    use_processors(processors);
    int error = unshare_user();
    if (!write_all(s.up[1], reinterpret_cast<const char*>(&error), sizeof error) || error != 0) _exit(1);
    if (!read_all(s.down[0], &error, sizeof error) || error != 0) _exit(1);
    error = unshare_rest();
    if (error != 0) {
        send_message(s.response[1], std::string("cannot make the namespaces: ") + std::strerror(error));
        _exit(1);
    }
    const pid_t init = fork();
    if (init == 0) {
#if defined(__linux__)
        prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        close(s.up[1]);
        close(s.down[0]);
        std::string failure;
        bool unsupported = false;
        if (!build_box(plan, failure, unsupported)) {
            // A kernel without what the box needs is a system without a sandbox; anything else is an error.
            send_message(s.response[1], unsupported ? failure : VIEW_FAILED + failure);
            _exit(1);
        }
        if (!start_worker_spawner(failure)) {  // once, for every program this init starts
            send_message(s.response[1], failure);
            _exit(1);
        }
        run_behind_programs(0);
        send_message(s.response[1], "");
        serve_requests(s.request[0], s.response[1], &plan);
    }
    if (init < 0) send_message(s.response[1], errno_text("cannot start the sandbox's init"));
    close(s.request[0]);
    close(s.response[1]);
    write_all(s.up[1], reinterpret_cast<const char*>(&init), sizeof init);
    int status = 0;
    while (init > 0 && waitpid(init, &status, 0) < 0 && errno == EINTR) {}
    _exit(0);
}

[[noreturn]] void run_plain_launcher(Starting& s, pid_t caller, const std::vector<int>& processors) {
    detach(caller, {s.request[0], s.response[1]});
    use_processors(processors);
#if defined(__linux__)
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // what a program leaves is reaped here
#endif
    install_worker_signals(caller);
    serve_requests(s.request[0], s.response[1], nullptr);
}

bool make_pipes(Starting& s, bool sandboxed, std::string& error) {
    for (int* pair : {s.request, s.response, s.up, s.down}) {
        if (!sandboxed && (pair == s.up || pair == s.down)) continue;
#if defined(__linux__)
        if (pipe2(pair, O_CLOEXEC) != 0) {
#else
        if (pipe(pair) != 0 || fcntl(pair[0], F_SETFD, FD_CLOEXEC) != 0 ||
            fcntl(pair[1], F_SETFD, FD_CLOEXEC) != 0) {
#endif
            error = errno_text("cannot make a pipe");
            return false;
        }
    }
    return true;
}

void add_worker(WorkerPool& pool, Starting& s, pid_t signalled) {
    WorkerHandle handle;
    handle.pid = s.pid;
    handle.signalled = signalled;
    handle.request_fd = s.request[1];
    handle.response_fd = s.response[0];
    s.request[1] = s.response[0] = -1;
    s.close_all();
    pool.workers.push_back(handle);
    g_signalled[pool.workers.size() - 1] = signalled;
    g_worker_count.store(static_cast<int>(pool.workers.size()));
}

bool start_plain(int count, int cpus, WorkerPool& pool, std::string& error) {
    const std::vector<int> mask = caller_processors();
    for (int i = 0; i < count; ++i) {
        Starting s;
        if (!make_pipes(s, false, error)) {
            s.close_all();
            return false;
        }
        const pid_t caller = getpid();
        const std::vector<int> processors = worker_processors(i, count, cpus, mask);
        s.pid = fork();
        if (s.pid == 0) run_plain_launcher(s, caller, processors);
        if (s.pid < 0) {
            error = errno_text("cannot start a worker");
            s.close_all();
            return false;
        }
        close_fd(s.request[0]);
        close_fd(s.response[1]);
        add_worker(pool, s, s.pid);
    }
    return true;
}

// The end of a launcher that failed to start.
void bury(Starting& s) {
    if (s.pid > 0) {
        kill(s.pid, SIGKILL);
        int status = 0;
        while (waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {}
    }
    s.close_all();
}

// Starts count sandboxed workers; on failure error says why and nothing is
// left, and view_failed tells a view that could not be built from a system
// that allows no sandbox.
bool start_sandboxed(int count, int cpus, const ViewPlan& plan, WorkerPool& pool, std::string& error,
                     bool& view_failed) {
    std::vector<Starting> starting(static_cast<std::size_t>(count));
    bool ok = true;
    const pid_t caller = getpid();
    const std::vector<int> mask = caller_processors();
    for (std::size_t i = 0; i < starting.size(); ++i) {
        Starting& s = starting[i];
        if (!make_pipes(s, true, error)) {
            ok = false;
            break;
        }
        const std::vector<int> processors = worker_processors(static_cast<int>(i), count, cpus, mask);
        s.pid = fork();
        if (s.pid == 0) run_launcher(s, plan, caller, pool.cgroups[i], processors);
        if (s.pid < 0) {
            error = errno_text("cannot start a worker");
            ok = false;
            break;
        }
        close_fd(s.request[0]);
        close_fd(s.response[1]);
        close_fd(s.up[1]);
        close_fd(s.down[0]);
    }
    for (std::size_t worker = 0; worker < starting.size(); ++worker) {
        Starting& s = starting[worker];
        if (!ok || s.pid <= 0) break;
        int unshared = 0;
        if (!read_all(s.up[0], &unshared, sizeof unshared)) unshared = EPIPE;
        if (unshared != 0) {
            error = std::string("user namespaces are not available (") + std::strerror(unshared) +
                    (unshared == ENOSPC ? ": user.max_user_namespaces" : "") + ")";
            ok = false;
            break;
        }
        std::string map_error;
        const int mapped = map_ids(s.pid, static_cast<int>(worker), map_error) ? 0 : EPERM;
        write_all(s.down[1], reinterpret_cast<const char*>(&mapped), sizeof mapped);
        if (mapped != 0) {
            error = map_error;
            ok = false;
        }
    }
    std::vector<pid_t> inits;
    for (Starting& s : starting) {
        if (!ok || s.pid <= 0) break;
        pid_t init = -1;
        std::string ready;
        if (!read_all(s.up[0], &init, sizeof init)) init = -1;
        if (!receive_message(s.response[0], ready, READY_LINE_BYTES))
            ready = "the sandbox's init ended at its start";
        if (init <= 0 || !ready.empty()) {
            error = ready.empty() ? "the sandbox's init did not start" : ready;
            view_failed = error.rfind(VIEW_FAILED, 0) == 0;
            if (view_failed) error.erase(0, VIEW_FAILED.size());
            ok = false;
        }
        inits.push_back(init);
    }
    if (!ok) {
        for (Starting& s : starting) bury(s);
        return false;
    }
    for (std::size_t i = 0; i < starting.size(); ++i) add_worker(pool, starting[i], inits[i]);
    return true;
}

// Every byte of a regular file (a FIFO is not waited for); false and a line naming the cause.
bool read_file(const std::string& path, std::string& bytes, std::string& error) {
    bytes.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = errno_text(("cannot read " + path).c_str());
        return false;
    }
    const int failure = read_regular_file(fd, bytes, std::string().max_size());
    if (failure == 0) return true;
    error =
        "cannot read " + path + ": " + (failure == EINVAL ? "not a regular file" : std::strerror(failure));
    return false;
}

bool read_seed(const std::string& root, const std::string& relative, std::vector<SeedFile>& seed,
               std::size_t& total, std::string& error) {
    const std::string dir_path = relative.empty() ? root : root + "/" + relative;
    DIR* dir = opendir(dir_path.c_str());
    if (dir == nullptr) {
        error = errno_text(("cannot read " + dir_path).c_str());
        return false;
    }
    bool ok = true;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string rel = relative.empty() ? name : relative + "/" + name;
        struct stat info {};
        if (lstat((root + "/" + rel).c_str(), &info) != 0) {
            error = errno_text(("cannot read " + root + "/" + rel).c_str());
            ok = false;
            break;
        }
        SeedFile file;
        file.path = rel;
        file.mode = static_cast<std::uint32_t>(info.st_mode);
        if (S_ISDIR(info.st_mode)) {
            seed.push_back(file);
            ok = read_seed(root, rel, seed, total, error);
        } else if (S_ISREG(info.st_mode)) {
            if (!read_file(root + "/" + rel, file.bytes, error)) {
                ok = false;
                break;
            }
            total += file.bytes.size();
            if (total > SANDBOX_TMPFS_BYTES) {
                error = "the files of " + root + " do not fit into the scratch";
                ok = false;
            }
            seed.push_back(std::move(file));
        }
        if (!ok) break;
    }
    closedir(dir);
    return ok;
}

// A worker that cannot be trusted to be between messages: its pipes close,
// so that it ends; stop_workers still waits for it.
void retire(WorkerHandle& handle) {
    close_fd(handle.request_fd);
    close_fd(handle.response_fd);
}

// The real path of a program given by a path (a name without a slash as it is).
std::string real_program_path(const std::string& path) {
    if (path.find('/') == std::string::npos) return path;
    thread_local std::string last_path, last_real;
    if (path == last_path) return last_real;
    char* resolved = realpath(path.c_str(), nullptr);
    const std::string out = resolved != nullptr ? resolved : path;
    std::free(resolved);
    last_path = path;
    last_real = out;
    return out;
}

ChildResult failure(int error, const std::string& message) {
    ChildResult result;
    result.start_error = error;
    result.message = message;
    return result;
}

}  // namespace

std::string sandbox_notice(const SandboxState& state) {
    if (state.isolated) return state.accounting_notice;
    return "no sandbox: " + state.reason + "; the program runs with your rights";
}

std::string sandbox_measurement() { return accounting_name(probe_accounting()); }

namespace {

#if defined(__linux__)
// Keeps the calling thread, and what it forks from now on, on the processor
// it runs on; remembers the processors it had.
void share_this_processor(WorkerPool& pool) {
    cpu_set_t before;
    CPU_ZERO(&before);
    const int here = sched_getcpu();
    if (here < 0 || sched_getaffinity(0, sizeof before, &before) != 0 || !CPU_ISSET(here, &before)) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(here, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &before)) pool.processors_before.push_back(cpu);
}

void give_back_processors(WorkerPool& pool) {
    if (pool.processors_before.empty()) return;
    cpu_set_t before;
    CPU_ZERO(&before);
    for (int cpu : pool.processors_before) CPU_SET(cpu, &before);
    sched_setaffinity(0, sizeof before, &before);
    pool.processors_before.clear();
}
#else
void share_this_processor(WorkerPool&) {}
void give_back_processors(WorkerPool&) {}
#endif

bool start_workers_here(int count, const SandboxSettings& settings, WorkerPool& pool, SandboxState& state,
                        std::string& error);

}  // namespace

bool start_workers(int count, const SandboxSettings& settings, WorkerPool& pool, SandboxState& state,
                   std::string& error) {
    count = std::max(1, std::min(count, MAX_WORKERS));
    if (count == 1 && settings.cpus <= 1) share_this_processor(pool);
    if (!start_workers_here(count, settings, pool, state, error)) {
        give_back_processors(pool);
        return false;
    }
    return true;
}

namespace {

bool start_workers_here(int count, const SandboxSettings& settings, WorkerPool& pool, SandboxState& state,
                        std::string& error) {
    state = SandboxState{};
    state.measurement = accounting_name(AccountingMethod::SAMPLING);
    pool.sandboxed = false;
    if (settings.mode == SandboxMode::OFF) {
        state.reason = "turned off";
    } else {
#if defined(__linux__)
        ViewPlan plan;
        if (!plan_view(settings.hidden_paths, settings.visible_paths, plan, error)) return false;
        AccountingMethod method = AccountingMethod::SAMPLING;
        if (!prepare_accounting(settings.accounting, count, pool.cgroups, method, state.accounting_notice,
                                error))
            return false;
        std::string why;
        bool view_failed = false;
        const bool started = start_sandboxed(count, settings.cpus, plan, pool, why, view_failed);
        for (WorkerCgroup& cgroup : pool.cgroups) close_cgroup(cgroup);  // the workers hold them
        if (started) {
            pool.sandboxed = true;
            state.isolated = true;
            state.measurement = accounting_name(method);
            return true;
        }
        for (WorkerCgroup& cgroup : pool.cgroups) remove_cgroup(cgroup);
        pool.cgroups.clear();
        state.accounting_notice.clear();
        if (view_failed) {  // bad input, as a path that cannot be mounted: no silent fallback
            error = why;
            return false;
        }
        state.reason = why;
#else
        state.reason = "not Linux";
#endif
        if (settings.mode == SandboxMode::ON) {
            error = "no sandbox: " + state.reason;
            return false;
        }
    }
    state.measurement = "the program alone (rusage)";
    return start_plain(count, settings.cpus, pool, error);
}

}  // namespace

ChildResult run_on_worker(WorkerPool& pool, int worker, const ChildInvocation& invocation) {
    if (worker < 0 || static_cast<std::size_t>(worker) >= pool.workers.size())
        return failure(EINVAL, "no such worker");
    WorkerHandle& handle = pool.workers[static_cast<std::size_t>(worker)];
    Request request;
    request.invocation = invocation;
    ChildInvocation& sent = request.invocation;
    if (sent.stdin_mode == ChildStdin::PIPE_STREAMED)
        return failure(EINVAL, "a worker takes its standard input in memory");
    std::string error;
    if (sent.stdin_mode == ChildStdin::REGULAR_FILE) {
        if (!read_file(sent.stdin_file, sent.stdin_bytes, error)) return failure(ENOENT, error);
        sent.stdin_mode = ChildStdin::MEMORY;
    }
    // The file itself: a symbolic link or a path through ".." may not lead
    // there inside the box, where only the real path's directory is shown.
    sent.path = real_program_path(sent.path);
    if (!sent.working_dir_seed.empty()) {
        std::size_t total = 0;
        if (!read_seed(sent.working_dir_seed, "", request.seed, total, error)) return failure(EIO, error);
    }
    if (request.invocation.stdin_bytes.size() > MAX_REQUEST_BYTES / 2)
        return failure(EFBIG, "the input is too long");
    std::string message;
    ChildResult result;
    if (handle.request_fd < 0) return failure(EPIPE, "the sandbox worker is gone");
    if (!send_message(handle.request_fd, encode_request(request)) ||
        !receive_message(handle.response_fd, message, result_bound(invocation))) {
        // Half a message may be on its way: this worker takes no further instance.
        retire(handle);
        return failure(EPIPE, "the sandbox worker is gone");
    }
    if (!decode_result(message, result)) {
        retire(handle);
        return failure(EPROTO, "the sandbox worker sent a malformed result");
    }
    return result;
}

void stop_workers(WorkerPool& pool) {
    give_back_processors(pool);
    g_worker_count.store(0);
    for (WorkerHandle& handle : pool.workers) {
        close_fd(handle.request_fd);
        close_fd(handle.response_fd);
    }
    for (WorkerHandle& handle : pool.workers) {
        int status = 0;
        while (waitpid(handle.pid, &status, 0) < 0 && errno == EINTR) {}
    }
    pool.workers.clear();
    for (WorkerCgroup& cgroup : pool.cgroups) remove_cgroup(cgroup);
    pool.cgroups.clear();
}

namespace {

void signal_workers(int number) {
    const int saved_errno = errno;
    const int count = g_worker_count.load();
    for (int i = 0; i < count; ++i)
        if (g_signalled[i] > 0) kill(g_signalled[i], number);
    errno = saved_errno;
}

pid_t g_pid1_child = -1;

extern "C" void pass_on(int number) {
    if (g_pid1_child > 0) kill(g_pid1_child, number);
}

}  // namespace

void kill_worker_instances() { signal_workers(KILL_SIGNAL); }
void pause_worker_instances() { signal_workers(PAUSE_SIGNAL); }
void resume_worker_instances() { signal_workers(RESUME_SIGNAL); }

void reap_orphans_when_pid1() {
    if (getpid() != 1) return;
    const pid_t child = fork();
    if (child <= 0) return;  // the judge (or, when fork failed, the judge as PID 1)
    g_pid1_child = child;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT})
        sigaction(number, &action, nullptr);
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(-1, &status, 0);
        if (got < 0 && errno == ECHILD) _exit(1);
        if (got != child) continue;
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
}
