// The system-call filter of sandboxed programs: its rules, the BPF program
// libseccomp makes of them, the thread of init that runs under it and starts
// the programs, and init's answers to the calls it refuses (filter.hpp).
#include "proc/filter.hpp"

#include <cerrno>
#include <cstring>

#include "proc/accounting.hpp"
#include "proc/internal.hpp"
#include "proc/processors.hpp"

#if defined(__linux__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pthread.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#ifndef CLONE_NEWTIME
#define CLONE_NEWTIME 0x00000080
#endif

namespace {

// Refused whatever their arguments.
const char* const REFUSED_CALLS[] = {
    // new namespaces
    "unshare", "setns",
    // mounts and the root
    "mount", "umount", "umount2", "fsopen", "fsconfig", "fsmount", "fspick", "move_mount", "open_tree",
    "mount_setattr", "pivot_root", "chroot",
    // other processes' memory (ptrace: see AIMED_AT_INIT)
    "process_vm_readv", "process_vm_writev",
    // the kernel's keyrings
    "keyctl", "add_key", "request_key",
    // large kernel surfaces a program does not need
    "bpf", "perf_event_open", "userfaultfd", "kexec_load", "kexec_file_load", "init_module", "finit_module",
    "delete_module", "open_by_handle_at", "io_uring_setup", "io_uring_enter", "io_uring_register",
    // a signal by descriptor: /proc/1 opened as a directory stands for init
    "pidfd_send_signal"};

// Refused when aimed at init: pid 1, or the thread id of its spawner (kill
// and rt_sigqueueinfo given a thread id reach its whole process). The
// argument positions that hold such an id:
// ptrace of the program's own processes stays allowed: LeakSanitizer stops
// the threads of an AddressSanitizer build that way at its exit (and the
// kernel keeps init out of reach anyway: it is not dumpable and the program
// holds no capability).
struct AimedCall {
    const char* name;
    unsigned int pid_positions;  // bit n: argument n
};
const AimedCall AIMED_AT_INIT[] = {
    {"kill", 1},       {"tkill", 1}, {"tgkill", 3}, {"rt_sigqueueinfo", 1}, {"rt_tgsigqueueinfo", 3},
    {"pidfd_open", 1}, {"ptrace", 2}};
// ptrace(PTRACE_TRACEME) would make init the program's tracer.
constexpr std::uint64_t PTRACE_TRACEME_REQUEST = 0;

// clone with any of these in its flags (its first argument) is refused.
const unsigned long NAMESPACE_FLAGS[] = {CLONE_NEWNS,   CLONE_NEWCGROUP, CLONE_NEWUTS, CLONE_NEWIPC,
                                         CLONE_NEWUSER, CLONE_NEWPID,    CLONE_NEWNET, CLONE_NEWTIME};

// The x32 ABI of x86_64 shares its architecture and marks its call numbers.
constexpr std::uint32_t X32_SYSCALL_BIT = 0x40000000;
// How long one look at the listener answers calls before the run's other work goes on.
constexpr int MOST_ANSWERS_AT_ONCE = 64;
// How often init looks at the listener while a child starts on the spawner.
constexpr std::chrono::milliseconds STARTING_LOOK{1};

}  // namespace

// One piece of work at a time, handed over by init's main thread.
struct Spawner {
    SyscallFilter filter;
    int listener = -1;  // NAMED: the refused calls of every program it starts
    std::mutex mutex;
    std::condition_variable changed;
    long thread_id = 0;                      // the thread's id, which its filter protects too
    bool filter_built = false;               // the filter is built for it ...
    bool filter_ok = false;                  // ... and can be installed
    bool installed = false;                  // the thread has tried to install the filter ...
    int install_error = 0;                   // ... and failed with this errno (the thread then ends)
    void (*work)(void* argument) = nullptr;  // set until the work is done
    void* argument = nullptr;
    std::string refused_while_starting;  // named by init's main thread while it waited for work
};

namespace {

Spawner* g_worker_spawner = nullptr;

// The filter applies to this thread only (no TSYNC), and to what it starts.
int install_on_this_thread(Spawner& spawner) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    sock_fprog program;
    program.len = static_cast<unsigned short>(spawner.filter.program.size());
    program.filter = reinterpret_cast<sock_filter*>(spawner.filter.program.data());
    const bool named = spawner.filter.mode == FilterMode::NAMED;
    const long rc =
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, named ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0, &program);
    if (rc < 0) return errno;
    if (named) spawner.listener = static_cast<int>(rc);  // close-on-exec
    return 0;
}

void serve_as_spawner(Spawner* spawner) {
    cgroup_join_spawner();  // before init goes on: its programs are born in the worker's cgroups
    std::unique_lock<std::mutex> lock(spawner->mutex);
    spawner->thread_id = syscall(SYS_gettid);
    spawner->changed.notify_all();
    spawner->changed.wait(lock, [&] { return spawner->filter_built; });
    if (!spawner->filter_ok) return;
    spawner->install_error = install_on_this_thread(*spawner);
    spawner->installed = true;
    spawner->changed.notify_all();
    if (spawner->install_error != 0) return;
    for (;;) {
        spawner->changed.wait(lock, [&] { return spawner->work != nullptr; });
        lock.unlock();
        spawner->work(spawner->argument);  // a vfork: the child inherits this thread's filter
        lock.lock();
        spawner->work = nullptr;
        spawner->changed.notify_all();
    }
}

std::string failed(const char* what, int error) {
    return std::string("cannot build the system-call filter (") + what + "): " + std::strerror(error);
}

// A rule on one argument: (argument & mask) == datum.
int refuse_when(scmp_filter_ctx ctx, std::uint32_t refuse, int call, unsigned int position, scmp_datum_t mask,
                scmp_datum_t datum) {
    scmp_arg_cmp condition;
    std::memset(&condition, 0, sizeof condition);
    condition.arg = position;
    condition.op = SCMP_CMP_MASKED_EQ;
    condition.datum_a = mask;
    condition.datum_b = datum;
    return seccomp_rule_add_array(ctx, refuse, call, 1, &condition);
}

int add_rules(scmp_filter_ctx ctx, std::uint32_t refuse, const std::vector<std::uint32_t>& init_ids) {
    for (const char* name : REFUSED_CALLS) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call < 0) continue;  // not a call of this machine
        if (const int rc = seccomp_rule_add(ctx, refuse, call, 0)) return rc;
    }
    // An id compares in its low 32 bits only: the kernel reads an int,
    // whatever a program leaves in the upper half of the register.
    for (const AimedCall& aimed : AIMED_AT_INIT) {
        const int call = seccomp_syscall_resolve_name(aimed.name);
        if (call < 0) continue;
        for (unsigned int position = 0; position < 6; ++position)
            for (std::uint32_t id : init_ids)
                if ((aimed.pid_positions & (1U << position)) != 0)
                    if (const int rc = refuse_when(ctx, refuse, call, position, 0xffffffffU, id)) return rc;
    }
    if (const int rc =
            refuse_when(ctx, refuse, SCMP_SYS(ptrace), 0, ~scmp_datum_t{0}, PTRACE_TRACEME_REQUEST))
        return rc;
    for (unsigned long flag : NAMESPACE_FLAGS)
        if (const int rc = refuse_when(ctx, refuse, SCMP_SYS(clone), 0, flag, flag)) return rc;
    // Not named: the C library tries clone3 first and falls back to clone on ENOSYS.
    return seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
}

// The BPF program of ctx, through a memory file (libseccomp writes it to a descriptor).
bool export_program(scmp_filter_ctx ctx, std::vector<std::uint64_t>& program, std::string& error) {
    const int fd = memfd_create("seccomp-filter", MFD_CLOEXEC);
    if (fd < 0) {
        error = failed("memfd_create", errno);
        return false;
    }
    bool ok = false;
    if (const int rc = seccomp_export_bpf(ctx, fd)) {
        error = failed("export", -rc);
    } else {
        const off_t size = lseek(fd, 0, SEEK_END);
        static_assert(sizeof(sock_filter) == sizeof(std::uint64_t));
        if (size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0 ||
            size / static_cast<off_t>(sizeof(sock_filter)) > BPF_MAXINSNS) {
            error = failed("export", EINVAL);
        } else {
            program.resize(static_cast<std::size_t>(size) / sizeof(sock_filter));
            ok = pread(fd, program.data(), static_cast<std::size_t>(size), 0) == size;
            if (!ok) error = failed("export", errno != 0 ? errno : EIO);
        }
    }
    close(fd);
    return ok;
}

bool is_aimed_at_init(const std::string& name) {
    for (const AimedCall& aimed : AIMED_AT_INIT)
        if (name == aimed.name) return true;
    return false;
}

// "unshare", "kill aimed at the sandbox's init", "mount through the 32-bit (i386) interface".
std::string refused_call_name(const seccomp_data& call) {
    const bool native = call.arch == seccomp_arch_native();
    const bool x32 = native && call.arch == SCMP_ARCH_X86_64 && (call.nr & static_cast<int>(X32_SYSCALL_BIT));
    char* resolved = seccomp_syscall_resolve_num_arch(x32 ? SCMP_ARCH_X32 : call.arch, call.nr);
    if (resolved == nullptr && x32)
        resolved =
            seccomp_syscall_resolve_num_arch(SCMP_ARCH_X86_64, call.nr & ~static_cast<int>(X32_SYSCALL_BIT));
    std::string name = resolved != nullptr ? resolved : "system call " + std::to_string(call.nr);
    std::free(resolved);
    if (x32) return name + " through the x32 interface";
    if (!native)
        return name +
               (call.arch == SCMP_ARCH_X86 ? " through the 32-bit (i386) interface" : " through another ABI");
    if (name == "clone") return "clone with a namespace flag";
    if (name == "ptrace" && call.args[0] == PTRACE_TRACEME_REQUEST) return "ptrace with PTRACE_TRACEME";
    if (is_aimed_at_init(name)) return name + " aimed at the sandbox's init";
    return name;
}

// Answers the refused calls waiting at listener with EPERM; the first one's
// name goes to name when it is empty (null: not named).
void answer_pending(int listener, std::string* name) {
    if (listener < 0) return;
    seccomp_notif* call = nullptr;
    seccomp_notif_resp* answer = nullptr;
    if (seccomp_notify_alloc(&call, &answer) != 0) return;
    for (int i = 0; i < MOST_ANSWERS_AT_ONCE; ++i) {
        pollfd look = {listener, POLLIN, 0};
        if (poll(&look, 1, 0) <= 0 || (look.revents & POLLIN) == 0) break;
        // Pending calls exist, so this does not block (a call whose process
        // has died in the meantime makes it fail with ENOENT instead).
        if (seccomp_notify_receive(listener, call) != 0) continue;
        std::memset(answer, 0, sizeof *answer);
        answer->id = call->id;
        answer->error = -EPERM;
        seccomp_notify_respond(listener, answer);  // fails only when the caller is gone
        if (name != nullptr && name->empty()) *name = refused_call_name(call->data);
    }
    seccomp_notify_free(call, answer);
}

}  // namespace

bool filter_can_name() {
    std::uint32_t action = SECCOMP_RET_USER_NOTIF;
    return syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
}

bool build_filter(FilterMode mode, const std::vector<std::uint32_t>& init_ids, SyscallFilter& filter,
                  std::string& error) {
    std::uint32_t errno_action = SECCOMP_RET_ERRNO;
    if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &errno_action) != 0) {
        error = std::string("the kernel has no system-call filter: ") + std::strerror(errno);
        return false;
    }
    const std::uint32_t refuse = mode == FilterMode::NAMED ? SCMP_ACT_NOTIFY : SCMP_ACT_ERRNO(EPERM);
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (ctx == nullptr) {
        error = failed("seccomp_init", ENOMEM);
        return false;
    }
    int rc = seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, refuse);  // i386 and x32 calls
    // A binary tree of the call numbers rather than a list: the kernel tries
    // every call number on the filter when loading it.
    if (rc == 0) seccomp_attr_set(ctx, SCMP_FLTATR_CTL_OPTIMIZE, 2);  // an older libseccomp makes a list
    if (rc == 0) rc = add_rules(ctx, refuse, init_ids);
    bool ok = rc == 0;
    if (!ok) error = failed("rules", -rc);
    if (ok) ok = export_program(ctx, filter.program, error);
    seccomp_release(ctx);
    filter.mode = mode;
    return ok;
}

Spawner* start_spawner(FilterMode mode, std::string& error) {
    Spawner* spawner = new Spawner;
    // The thread takes no signal: they are init's main thread's.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    std::unique_lock<std::mutex> lock(spawner->mutex);
    std::thread(serve_as_spawner, spawner).detach();
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    spawner->changed.wait(lock, [&] { return spawner->thread_id != 0; });
    const std::vector<std::uint32_t> init_ids = {1, static_cast<std::uint32_t>(spawner->thread_id)};
    spawner->filter_ok = build_filter(mode, init_ids, spawner->filter, error);
    spawner->filter_built = true;
    spawner->changed.notify_all();
    if (!spawner->filter_ok) return nullptr;  // the thread ends; the spawner stays allocated
    spawner->changed.wait(lock, [&] { return spawner->installed; });
    if (spawner->install_error == 0) return spawner;
    error = std::string("cannot install the system-call filter: ") + std::strerror(spawner->install_error);
    return nullptr;  // the thread has ended; the spawner stays allocated, as it would
}

bool start_worker_spawner(std::string& error) {
    g_worker_spawner = start_spawner(filter_can_name() ? FilterMode::NAMED : FilterMode::UNNAMED, error);
    if (g_worker_spawner == nullptr) return false;
    run_behind_programs(g_worker_spawner->thread_id);  // each program then starts as SCHED_OTHER again
    return true;
}

Spawner* worker_spawner() { return g_worker_spawner; }

void spawn_on_spawner(void* context, void (*work)(void* argument), void* argument) {
    if (static_cast<SandboxRun*>(context)->spawner == nullptr)
        return work(argument);  // check_filtered refuses it
    Spawner& spawner = *static_cast<SandboxRun*>(context)->spawner;
    std::unique_lock<std::mutex> lock(spawner.mutex);
    spawner.work = work;
    spawner.argument = argument;
    spawner.refused_while_starting.clear();
    spawner.changed.notify_all();
    // The child's own steps before execve run under the filter too: a refused
    // one is answered here, not left to wait for a loop that has not begun.
    // So is one of the program's when it runs before this thread sees the
    // spawner done: its name waits for filter_started.
    while (!spawner.changed.wait_for(lock, STARTING_LOOK, [&] { return spawner.work == nullptr; })) {
        lock.unlock();
        answer_pending(spawner.listener, &spawner.refused_while_starting);
        lock.lock();
    }
}

int filter_started(void* context, ChildResult& result) {
    Spawner* spawner = static_cast<SandboxRun*>(context)->spawner;
    if (spawner == nullptr) return -1;
    if (result.refused_call.empty()) result.refused_call = spawner->refused_while_starting;
    return spawner->listener;
}

bool answer_refused_calls(void* context, ChildResult& result) {
    const Spawner* spawner = static_cast<SandboxRun*>(context)->spawner;
    const int listener = spawner != nullptr ? spawner->listener : -1;
    if (listener < 0) return false;
    answer_pending(listener, &result.refused_call);
    return true;  // the spawner keeps the filter in use: the listener never hangs up
}

int check_filtered() { return prctl(PR_GET_SECCOMP, 0, 0, 0, 0) == SECCOMP_MODE_FILTER ? 0 : EPERM; }

#else

struct Spawner {};
bool filter_can_name() { return false; }
bool build_filter(FilterMode, const std::vector<std::uint32_t>&, SyscallFilter&, std::string& error) {
    error = "no system-call filter here";
    return false;
}
Spawner* start_spawner(FilterMode, std::string& error) {
    error = "no system-call filter here";
    return nullptr;
}
bool start_worker_spawner(std::string& error) { return start_spawner(FilterMode::UNNAMED, error) != nullptr; }
Spawner* worker_spawner() { return nullptr; }
void spawn_on_spawner(void*, void (*work)(void*), void* argument) { work(argument); }
int filter_started(void*, ChildResult&) { return -1; }
bool answer_refused_calls(void*, ChildResult&) { return false; }
int check_filtered() { return ENOSYS; }

#endif
