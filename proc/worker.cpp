// A worker's serving loop: one instance after another, in a sandbox's init
// or (without isolation) in a plain launcher.
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "proc/internal.hpp"
#include "proc/sandbox.hpp"

#if defined(__linux__)
#include <sys/signalfd.h>
#endif

namespace {

volatile pid_t g_signals_from = 0;

extern "C" void on_worker_signal(int number, siginfo_t* info, void*) {
    // From the judge only: kill(2) from outside the box (SI_USER, no pid
    // inside); a program's rt_sigqueueinfo may forge the pid, not SI_USER.
    if (info == nullptr || info->si_code != SI_USER || info->si_pid != g_signals_from) return;
    if (number == SIGUSR1) pause_runs();
    if (number == SIGUSR2) resume_runs();
    if (number == SIGTERM) {
        kill_running_children();
        resume_runs();  // a paused run ends too, and the next one is not paused
#if defined(__linux__)
        if (g_signals_from == 0) kill(-1, SIGKILL);
#endif
    }
}

// Without a sandbox: the children the runner left to this process (as
// subreaper on Linux), reaped without waiting.
void reap_orphans() {
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) {}
}

// Init: SIGCHLD blocked on this thread (the spawner thread blocks every
// signal) and read from a signalfd, which tells every end of a child for the
// life of the box; -1 where there is none (each run then makes a pidfd).
int watch_child_ends() {
#if defined(__linux__)
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    const int fd = signalfd(-1, &child, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd >= 0 && pthread_sigmask(SIG_BLOCK, &child, nullptr) == 0) return fd;
    if (fd >= 0) close(fd);
#endif
    return -1;
}

// broken: the scratch could not be emptied, and the worker must not run another instance.
ChildResult run_sandboxed(const Request& request, const ViewPlan& plan, bool root, const sigset_t& handled,
                          int child_ended, bool& broken) {
    ChildResult result;
    std::string error;
    if (!allow_executing_in_scratch(!request.seed.empty(), error) || !seed_scratch(request.seed, error)) {
        result.start_error = EIO;
        result.message = error;
        // Nothing of a half-made seed is left for the next instance.
        if (!refresh_scratch(plan, error)) broken = true;
        return result;
    }
    ChildInvocation invocation = request.invocation;
    if (invocation.process_limit <= 0 || invocation.process_limit > SANDBOX_MOST_TASKS)
        invocation.process_limit = SANDBOX_MOST_TASKS;
    SandboxRun run;
    run.process_limit = invocation.process_limit;
    run.drop_groups = root;
    run.spawner = worker_spawner();
    ChildHooks hooks;
    hooks.context = &run;
    hooks.prepare = prepare_sandboxed;
    hooks.check = check_namespace;
    hooks.after = finish_namespace;
    hooks.kill_all = kill_namespace;
    hooks.handled_signals = &handled;
    hooks.child_ended_fd = child_ended;
    if (!begin_namespace_run(invocation, run, error)) {
        result.start_error = EIO;
        result.message = error;
        return result;
    }
    hooks.spawn_on = spawn_on_spawner;
    hooks.started = filter_started;
    hooks.watched_ready = answer_refused_calls;
    result = run_child_hooked(invocation, &hooks);
    if (!run.finished) {
        end_namespace();
        look_at_scratch();
    }
    if (result.end != ChildEnd::NOT_STARTED) {
        if (!request.invocation.collect_file.empty() &&
            !collect_from_scratch(request.invocation.collect_file, request.seed, result.collected, error))
            result.message = error;  // collected stays empty: never a part of the file
    } else if (result.message.empty()) {
        result.message =
            std::string("cannot run ") + request.invocation.path + ": " + std::strerror(result.start_error);
        if (result.start_error == EACCES || result.start_error == EPERM)
            result.message += " (it runs as an unprivileged user in the sandbox)";
        if (result.start_error == ENOEXEC) result.message += " (a script needs a #! line)";
    }
    refresh_keyring();
    if (!refresh_scratch(plan, error) || !refresh_ipc(error)) {
        result = ChildResult{};
        result.start_error = EIO;
        result.message = error;
        broken = true;
    }
    return result;
}

}  // namespace

void install_worker_signals(pid_t from) {
    // Stored before the handlers are installed, so that the first signal is already compared with
    // the right sender.
    g_signals_from = from;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = on_worker_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Each of the three signals blocks the others while the handler runs, so a pause cannot cut
    // into a kill.
    for (int number : {SIGUSR1, SIGUSR2, SIGTERM}) sigaddset(&action.sa_mask, number);
    for (int number : {SIGUSR1, SIGUSR2, SIGTERM}) sigaction(number, &action, nullptr);
    // Terminal signals are the judge's to pass on.
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGTSTP, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
}

[[noreturn]] void serve_requests(int request_fd, int response_fd, const ViewPlan* plan) {
    const bool root = caller_is_root();
    // The worker's handlers (init's in a sandbox) are all in place and stay
    // so: looked at once, not before every start.
    sigset_t handled;
    handled_signals(handled);
    const int child_ended = plan != nullptr ? watch_child_ends() : -1;
    std::string message;
    while (receive_message(request_fd, message, MAX_REQUEST_BYTES)) {
        Request request;
        ChildResult result;
        if (!decode_request(message, request)) {
            result.start_error = EPROTO;
            result.message = "the sandbox worker got a malformed request";
        } else if (plan != nullptr) {
            bool broken = false;
            result = run_sandboxed(request, *plan, root, handled, child_ended, broken);
            if (broken) {
                send_message(response_fd, encode_result(result));
                _exit(1);
            }
        } else if (!request.seed.empty() || !request.invocation.collect_file.empty()) {
            result.start_error = ENOTSUP;
            result.message = "no scratch directory without a sandbox";
        } else {
            ChildHooks hooks;
            hooks.handled_signals = &handled;
            result = run_child_hooked(request.invocation, &hooks);
            reap_orphans();
        }
        message.clear();
        message.shrink_to_fit();
        if (!send_message(response_fd, encode_result(result))) break;
    }
    _exit(0);
}
