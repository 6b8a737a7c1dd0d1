// The system-call filter of sandboxed programs (libseccomp; Linux only).
//
// Built once in each worker's init, before it serves instances, and
// installed once, on a thread of init's own that starts every program (the
// spawner): a program's child is vforked from that thread and inherits its
// filter, so that no instance pays for building or loading one (the kernel
// takes about 0.1 ms to load it). init's other thread, which mounts the
// scratch and supervises the runs, stays unfiltered. Refused with EPERM: new
// namespaces (unshare, setns, clone with a namespace flag), mount and its
// family, pivot_root, chroot, process_vm_readv/writev, the key calls, bpf,
// perf_event_open, userfaultfd, kexec and module calls, open_by_handle_at,
// io_uring, pidfd_send_signal, ptrace(PTRACE_TRACEME), and kill, tkill,
// tgkill, rt_sigqueueinfo, rt_tgsigqueueinfo, pidfd_open and ptrace aimed
// at init (pid 1 or its spawner thread); ptrace of the program's own
// processes stays (sanitizers need it). clone3, whose flags lie behind a
// pointer, fails with ENOSYS, so
// that the C library falls back to clone. A call through another ABI of the
// machine (i386, x32) is refused whatever it is.
//
// Where the kernel has user notifications (SECCOMP_RET_USER_NOTIF), refused
// calls are handed to init through the filter's listener, which init holds
// for its whole life; init answers EPERM from its poll loop and names the
// first of them in ChildResult::refused_call. Else the kernel answers EPERM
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
};

// A thread that runs under the filter and starts the programs.
struct Spawner;

// Whether this kernel hands refused calls to a supervisor (FilterMode::NAMED works).
bool filter_can_name();
// Builds the filter; init_ids are the process and thread ids of init that
// the signal and ptrace rules protect. false and a one-line error when the
// system has none.
bool build_filter(FilterMode mode, const std::vector<std::uint32_t>& init_ids, SyscallFilter& filter,
                  std::string& error);
// Starts a spawner: its filter protects pid 1 and the thread itself, which
// sets no_new_privs and installs it on itself only. null and error when the
// kernel refuses it. A spawner lives as long as its process.
Spawner* start_spawner(FilterMode mode, std::string& error);
// This process's own spawner, with the filter NAMED where the kernel allows
// it: started once by start_worker_spawner (in init, before serving), then
// read by worker_spawner.
bool start_worker_spawner(std::string& error);
Spawner* worker_spawner();

// The hooks of a run (ChildHooks) whose context is a SandboxRun
// (internal.hpp) naming a spawner: spawn_on runs the start of each child on
// the spawner ...
void spawn_on_spawner(void* context, void (*work)(void* argument), void* argument);
// ... started returns the listener to watch (-1: none, UNNAMED) and names
// a call refused before (the program may run before spawn_on returns) ...
int filter_started(void* context, ChildResult& result);
// ... and watched_ready answers the refused calls waiting there with EPERM
// and names the first in result.refused_call.
bool answer_refused_calls(void* context, ChildResult& result);
// In the child before execve: 0 when it runs under a filter, else EPERM.
int check_filtered();
