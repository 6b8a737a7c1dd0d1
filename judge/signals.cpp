// The signals of a judge run: an interrupt ends it, Ctrl-Z stops it with its
// instances, and a run that a signal ended dies by it.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "judge/engine.hpp"

namespace {

// The signal (SIGINT, SIGTERM, SIGHUP) that ends the run; 0: none.
volatile std::sig_atomic_t g_signal = 0;

// SIGTSTP: the running instances stop, then the judge itself; SIGCONT
// continues both. The runners count no time while stopped.
extern "C" void on_stop(int) {
    const int saved_errno = errno;
    pause_worker_instances();
    kill(getpid(), SIGSTOP);
    errno = saved_errno;
}

extern "C" void on_continue(int) { resume_worker_instances(); }

// The runner (in a worker) notices that a child has ended when its poll
// wakes; without a handler SIGCHLD would not wake it, and a fast child would
// wait out the runner's next look. The handler does nothing: the interrupted
// poll is the point. SA_RESTART keeps every other call going as before.
extern "C" void on_child_ended(int) {}

}  // namespace

void on_interrupt(int signal) {
    if (g_signal == 0) g_signal = signal;
    kill_worker_instances();
}

bool interrupted() { return g_signal != 0; }
int interrupting_signal() { return g_signal; }
void clear_interrupt() { g_signal = 0; }

void interrupt_judging() {
    if (g_signal == 0) g_signal = SIGINT;
}

void install_signal_handlers(SignalActions& saved, void (*on_end)(int)) {
    for (std::size_t k = 0; k < sizeof SignalActions::SIGNALS / sizeof(int); ++k) {
        int signal = SignalActions::SIGNALS[k];
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        switch (signal) {
            case SIGTSTP: action.sa_handler = on_stop; break;
            case SIGCONT: action.sa_handler = on_continue; break;
            case SIGCHLD:
                action.sa_handler = on_child_ended;
                action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
                break;
            case SIGPIPE: action.sa_handler = SIG_IGN; break;
            default: action.sa_handler = on_end; break;
        }
        sigaction(signal, &action, &saved.before[k]);
    }
}

void restore_signal_handlers(const SignalActions& saved) {
    for (std::size_t k = 0; k < sizeof SignalActions::SIGNALS / sizeof(int); ++k)
        sigaction(SignalActions::SIGNALS[k], &saved.before[k], nullptr);
}

void die_by_signal(int signal) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
}
