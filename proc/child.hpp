// Running one program as a bounded child process.
//
// Every child runs in a process group of its own, so that a limit or an
// interrupt ends the program together with everything it started, and only
// groups that were made here are ever signalled. run_child may be called from
// several threads at once.
//
// - The first run_child makes this process ignore SIGPIPE, unless a handler
//   is installed already: feeding a child that stopped reading must fail with
//   EPIPE, not end the caller. The child gets SIGPIPE as ChildInvocation asks, every
//   other signal at its default disposition (also those the caller ignores) and an
//   empty signal mask.
// - The descriptors of a child are made close-on-exec under one mutex that
//   is held until fork, so that no other child started here inherits them.
//   A program that forks by other means in another thread may still inherit
//   them until its execve.
// - When the leader ends, the rest of its group is killed at once; output
//   still held open by a process that left the group is read for at most one
//   more second.
// - The limits on CPU time, resident memory and processes are watched by
//   sampling the leader (Linux: /proc; the leader's count includes the
//   children it waited for) and enforced on the leader's tree with
//   RLIMIT_CPU as a backstop. A sandbox worker (sandbox.hpp) measures the
//   whole tree instead, with a cgroup where it can (accounting.hpp).
//   address_space_limit_bytes sets RLIMIT_AS, which macOS does not enforce.
// - Which limit ended a run is decided in one place, decide_ending, from
//   every limit seen passed (LimitEvidence).
// - max_rss_kb counts on Linux also what the forked copy of the caller held
//   before execve: keep the caller small when the figure matters.
// - Callers must not ignore SIGCHLD (the system would then reap the child).
#pragma once

#include <signal.h>
#include <cstddef>

#include <string>
#include <vector>

enum class ChildStdin {
    REGULAR_FILE,    // a regular file, opened read-only
    PIPE_PREFILLED,  // a pipe holding every byte before the child starts; a reader is kept.
                     // At most what an empty pipe holds: 4096 bytes always fit (Linux and
                     // macOS hold 16 KiB or more); more is NOT_STARTED with EFBIG.
    PIPE_STREAMED,   // a pipe fed while the child runs, from a producer
    MEMORY,          // stdin_bytes as a seekable regular file that lives in memory only
                     // (Linux: a memfd; elsewhere an unlinked temporary file); any size
};

enum class ChildStdout {
    PIPE,         // captured apart from standard error
    MERGED,       // standard output and standard error share one pipe
    DEV_FULL,     // /dev/full: every write fails with ENOSPC
    CLOSED,       // descriptor 1 is closed
    BROKEN_PIPE,  // a pipe whose reader is gone before the child starts
};

// Writes up to size bytes of standard input into buffer and returns how many;
// 0 ends the input. Streamed inputs may be far larger than memory.
using InputProducer = std::size_t (*)(void* context, char* buffer, std::size_t size);

// One run. The result contract, field by field, is in ChildResult below.
struct ChildInvocation {
    std::string path;               // the file executed
    std::vector<std::string> argv;  // passed as it is: may be empty (argc == 0)
    ChildStdin stdin_mode = ChildStdin::REGULAR_FILE;
    std::string stdin_file;           // REGULAR_FILE
    std::string stdin_bytes;          // PIPE_PREFILLED, MEMORY
    InputProducer produce = nullptr;  // PIPE_STREAMED
    void* produce_context = nullptr;
    ChildStdout stdout_mode = ChildStdout::PIPE;
    bool sigpipe_ignored = false;
    double time_limit_seconds = 0;       // WALL-clock backstop; 0: none
    double cpu_limit_seconds = 0;        // user+system CPU of the whole process tree; 0: none
    std::size_t memory_limit_bytes = 0;  // RESIDENT memory of the whole tree (not address space); 0: none.
                                         // The stack limit is raised to it (unchanged with 0).
    int process_limit = 0;               // processes+threads of the tree at once; 0: none
    std::size_t output_limit_bytes = 0;  // stdout and stderr captured together; 0: none.
                                         // Past it, out and err hold limit + 1 bytes.
    bool stderr_counts_toward_output_limit = true;  // false: stderr is drained, at most
                                                    // STDERR_KEPT_BYTES of it kept, never a limit
    std::size_t address_space_limit_bytes = 0;      // RLIMIT_AS of each process; 0: none
    std::string working_dir_seed;  // sandbox: a host directory copied into the fresh scratch before start
    std::string collect_file;  // sandbox: a path relative to the scratch, returned in ChildResult::collected
                               // after the run; "*" returns the one new executable regular file the run left
};

// How much of standard error is kept when it does not count toward the output limit.
inline constexpr std::size_t STDERR_KEPT_BYTES = 64 << 10;

enum class ChildEnd {
    EXITED,         // exit_status holds the status
    SIGNALED,       // signal_number holds the signal
    TIME_LIMIT,     // killed with its tree after time_limit_seconds of wall time (not counting pauses)
    OUTPUT_LIMIT,   // killed with its tree once the output passed output_limit_bytes
    NOT_STARTED,    // start_error holds the errno of the failed start (no file, no pipe,
                    // fork or execve failed, stdin file missing, prefilled text too long), message
                    // the cause in one line where the sandbox knows more
    CPU_LIMIT,      // the tree used more than cpu_limit_seconds of CPU (or got SIGXCPU)
    MEMORY_LIMIT,   // the tree's resident memory passed memory_limit_bytes
    PROCESS_LIMIT,  // the tree had more than process_limit processes and threads
    SCRATCH_LIMIT,  // the scratch directory, /tmp or /dev/shm of the sandbox was full
};

// Who stopped a run at its limit.
enum class LimitEnforcer {
    NONE,     // no limit ended the run (or this limit was not seen passed)
    KERNEL,   // the kernel: a cgroup's OOM kill or task limit, RLIMIT_CPU's SIGXCPU, a full tmpfs
    SAMPLER,  // the runner's watch: sampled CPU, memory or tasks, the wall clock, the output count
};

// What happened, like the meta file of a contest sandbox.
struct ChildResult {
    ChildEnd end = ChildEnd::NOT_STARTED;  // how the run ended; limits win over the leader's status
    int exit_status = 0;                   // EXITED: the leader's exit status
    int signal_number = 0;                 // SIGNALED: the signal that ended the leader
    int start_error = 0;                   // NOT_STARTED: errno of the failed step
    std::string out;                       // standard output (the merged text with ChildStdout::MERGED)
    std::string err;                       // standard error
    double wall_seconds = 0;  // wall time from the start to the end of the tree, pauses not counted
    LimitEnforcer enforced_by = LimitEnforcer::NONE;  // a limit ending: who stopped the run at it
    double cpu_seconds = 0;  // user+system time: the whole tree in a sandbox (a cgroup: exact, auto-reaped
                             // children too), else the leader and the children it waited for
    std::size_t peak_memory_bytes = 0;  // peak memory of the tree: a cgroup's own memory (anonymous and
                                        // shared, never the page cache), else sampled (proportional
                                        // sets and memfd/shmem held); at least the largest process
    long max_rss_kb = 0;                // peak resident set of the leader, in KiB on every system
    bool input_cut = false;             // PIPE_STREAMED: the child closed its stdin before the end
    std::string unread;                 // PIPE_PREFILLED: what was still in the pipe afterwards
    long long stdin_offset = -1;        // REGULAR_FILE, MEMORY: the file offset afterwards
    std::string collected;              // the collect_file bytes (at most the scratch size)
    std::string message;                // NOT_STARTED or a sandbox failure: one line naming the cause
    std::string refused_call;  // sandbox: the first system call its filter refused ("unshare", "kill aimed at
                               // pid 1"); empty when none was, or the kernel cannot tell (see filter.hpp)
};

// The limits seen passed during and after one run, each with who saw it
// (NONE: not passed); decide_ending makes the ending of them.
struct LimitEvidence {
    LimitEnforcer processes = LimitEnforcer::NONE;
    LimitEnforcer memory = LimitEnforcer::NONE;
    LimitEnforcer scratch = LimitEnforcer::NONE;
    LimitEnforcer output = LimitEnforcer::NONE;
    LimitEnforcer cpu = LimitEnforcer::NONE;
    LimitEnforcer wall = LimitEnforcer::NONE;
};

// The one place that decides which limit ended a run: the first of
// processes, memory, scratch, output, CPU, wall that was seen passed sets
// result.end and result.enforced_by; none leaves the leader's EXITED or
// SIGNALED. The most particular cause wins: a fork bomb also eats memory and
// CPU, a memory hog CPU, and everything the wall clock; CPU before wall, so
// that a busy loop is a CPU limit however slow the machine.
void decide_ending(const LimitEvidence& evidence, ChildResult& result);

// Extensions of one run, for the sandbox worker; run_child uses none.
struct ChildHooks {
    void* context = nullptr;
    // In the child, after its descriptors are in place and before execve:
    // async-signal-safe calls only. Returns 0 or an errno.
    int (*prepare)(void* context) = nullptr;
    // Every few milliseconds while the leader runs: measures the tree into
    // result and evidence; true when a limit was passed (the run then ends).
    bool (*check)(void* context, const ChildInvocation& invocation, ChildResult& result,
                  LimitEvidence& evidence) = nullptr;
    // Once the leader is reaped and the rest killed: the final figures and
    // what they show, before decide_ending.
    void (*after)(void* context, const ChildInvocation& invocation, ChildResult& result,
                  LimitEvidence& evidence) = nullptr;
    // Kills every process of the run (instead of the leader's group).
    void (*kill_all)(void* context) = nullptr;
    // Runs work(argument), the fork and the child's start, on a thread of the
    // caller's choice (the sandbox's filtered thread); null: on this one.
    void (*spawn_on)(void* context, void (*work)(void* argument), void* argument) = nullptr;
    // Once the program runs: a descriptor to watch while it does (-1: none),
    // and what is done whenever it is readable (false: stop watching it).
    int (*started)(void* context, ChildResult& result) = nullptr;
    bool (*watched_ready)(void* context, ChildResult& result) = nullptr;
    // The signals the caller has handlers for, when it knows them and they do
    // not change (see handled_signals); null: the child looks at every signal.
    const sigset_t* handled_signals = nullptr;
    // Readable whenever a child of the caller has ended (Linux: a signalfd of
    // SIGCHLD, which the caller's thread blocks, kept for all its runs): it
    // tells the leader's end in place of a pidfd, a file made and dropped for
    // every run. -1: a pidfd.
    int child_ended_fd = -1;
};

// The signals not at their default disposition in this process now: with a
// handler, or ignored (a child puts them back to the default).
void handled_signals(sigset_t& set);

ChildResult run_child(const ChildInvocation& invocation);
ChildResult run_child_hooked(const ChildInvocation& invocation, const ChildHooks* hooks);

// Wall time not to count: the seconds this process's runs have been paused
// so far (see pause_runs). Async-signal-safe.
double paused_seconds();
// Stops and continues the tree of the run in progress in this process and
// keeps the paused time out of its wall time; for a worker's signal handlers.
// Async-signal-safe. kill_all_runs ends it.
void pause_runs();
void resume_runs();
// Sandbox init: pause_runs and resume_runs reach every other process of the
// PID namespace.
void runs_fill_namespace();
// After the tree has ended: a CPU or memory figure past its limit, and
// SIGXCPU (the CPU backstop), as evidence for decide_ending.
void final_figures_evidence(const ChildInvocation& invocation, const ChildResult& result,
                            LimitEvidence& evidence);

// Kills the process group of every child started and not yet waited for
// (up to 1024 at once; a child beyond them is not reached), also of one
// being started at that moment, which ends at once. Async-signal-safe,
// lock-free: meant for a SIGINT or SIGTERM handler.
void kill_running_children();

// "SIGSEGV" and the like; "signal N" for a number without a name.
std::string signal_name(int number);
