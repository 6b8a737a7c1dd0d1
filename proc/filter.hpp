// The system-call filter of sandboxed programs (libseccomp; Linux only).
//
// Built once in each worker's init, before it serves instances, as a BPF
// program kept in init's memory; each program's child installs it with the
// raw seccomp call, after no_new_privs and before execve (a vfork child may
// not allocate). Refused with EPERM: new namespaces (unshare, setns, clone
// with a namespace flag), mount and its family, pivot_root, chroot,
// process_vm_readv/writev, the key calls, bpf, perf_event_open, userfaultfd,
// kexec and module calls, open_by_handle_at, io_uring, pidfd_send_signal,
// ptrace(PTRACE_TRACEME), and kill, tkill, tgkill, rt_sigqueueinfo,
// rt_tgsigqueueinfo, pidfd_open and ptrace aimed at pid 1 (init); ptrace of
// the program's own processes stays (sanitizers need it). clone3, whose
// flags lie behind a pointer, fails with ENOSYS, so that the C library falls
// back to clone. A call through another ABI of the machine (i386, x32) is
// refused whatever it is.
//
// Where the kernel has user notifications (SECCOMP_RET_USER_NOTIF), the
// refused calls are handed to init, which answers EPERM and names the first
// of them in ChildResult::refused_call; the child sends init the listener
// over a socket pair made with the filter. Else the kernel answers EPERM
// itself and nothing is named.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "proc/child.hpp"

enum class FilterMode {
    NAMED,    // init answers each refused call and names it (user notifications)
    UNNAMED,  // the kernel answers EPERM; nothing is named
};

struct SyscallFilter {
    FilterMode mode = FilterMode::UNNAMED;
    std::vector<std::uint64_t> program;  // the BPF instructions, one struct sock_filter each
    int to_init = -1;                    // NAMED: the child sends its listener here ...
    int in_init = -1;                    // ... and init receives it here (a socket pair)
};

// The filter's state during one run, in init.
struct FilterRun {
    const SyscallFilter* filter = nullptr;  // installed by install_filter; null: refused to start
    int listener = -1;                      // NAMED: the notifications of this run's processes
};

// Whether this kernel hands refused calls to a supervisor (FilterMode::NAMED works).
bool filter_can_name();
// Builds the filter; false and a one-line error when the system has none.
bool build_filter(FilterMode mode, SyscallFilter& filter, std::string& error);
// This process's own filter, NAMED where the kernel allows it: built once by
// build_worker_filter (in init, before serving), then read by worker_filter.
bool build_worker_filter(std::string& error);
const SyscallFilter& worker_filter();

// In the program's child, last before execve and after no_new_privs:
// async-signal-safe. Returns 0 or an errno.
int install_filter(const FilterRun& run);

// In init, the hooks of a run whose context is a SandboxRun (internal.hpp):
// once the program runs, takes its listener and returns it to be watched
// (ChildHooks::started) ...
int filter_started(void* context);
// ... answers the refused calls waiting there with EPERM and names the first
// in result.refused_call; false once no process of the run is left to ask
// (ChildHooks::watched_ready) ...
bool answer_refused_calls(void* context, ChildResult& result);
// ... and once every process of the run has ended, closes what it held.
void end_filter_run(FilterRun& run);
