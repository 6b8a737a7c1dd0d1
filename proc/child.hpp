// Running one program as a bounded child process.
//
// Every child runs in a process group of its own, so that a limit or an
// interrupt ends the program together with everything it started, and only
// groups that were made here are ever signalled. run_child may be called from
// several threads at once.
//
// - The first run_child makes this process ignore SIGPIPE, unless a handler
//   is installed already: feeding a child that stopped reading must fail with
//   EPIPE, not end the caller. The child gets SIGPIPE as ChildInvocation asks and an
//   empty signal mask.
// - The descriptors of a child are made close-on-exec under one mutex that
//   is held until fork, so that no other child started here inherits them.
//   A program that forks by other means in another thread may still inherit
//   them until its execve.
// - When the leader ends, the rest of its group is killed at once; output
//   still held open by a process that left the group is read for at most one
//   more second.
// - memory_limit_bytes sets RLIMIT_AS, which macOS does not enforce.
// - max_rss_kb counts on Linux also what the forked copy of the caller held
//   before execve: keep the caller small when the figure matters.
// - Callers must not ignore SIGCHLD (the system would then reap the child).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum class ChildStdin {
    REGULAR_FILE,    // a regular file, opened read-only
    PIPE_PREFILLED,  // a pipe holding every byte before the child starts; a reader is kept.
                     // At most what an empty pipe holds: 4096 bytes always fit (Linux and
                     // macOS hold 16 KiB or more); more is NOT_STARTED with EFBIG.
    PIPE_STREAMED,   // a pipe fed while the child runs, from a producer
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

struct ChildInvocation {
    std::string path;               // the file executed
    std::vector<std::string> argv;  // passed as it is: may be empty (argc == 0)
    ChildStdin stdin_mode = ChildStdin::REGULAR_FILE;
    std::string stdin_file;           // REGULAR_FILE
    std::string stdin_bytes;          // PIPE_PREFILLED
    InputProducer produce = nullptr;  // PIPE_STREAMED
    void* produce_context = nullptr;
    ChildStdout stdout_mode = ChildStdout::PIPE;
    bool sigpipe_ignored = false;
    double time_limit_seconds = 0;       // wall time; 0: none
    std::size_t memory_limit_bytes = 0;  // address space (RLIMIT_AS); 0: none
    std::size_t output_limit_bytes = 0;  // stdout and stderr captured together; 0: none.
                                         // Past it, out and err hold limit + 1 bytes.
};

enum class ChildEnd {
    EXITED,        // exit_status holds the status
    SIGNALED,      // signal_number holds the signal
    TIME_LIMIT,    // killed with its group after time_limit_seconds
    OUTPUT_LIMIT,  // killed with its group once the output passed output_limit_bytes
    NOT_STARTED,   // start_error holds the errno of the failed start (no file, no pipe,
                   // fork or execve failed, stdin file missing, prefilled text too long)
};

struct ChildResult {
    ChildEnd end = ChildEnd::NOT_STARTED;
    int exit_status = 0;
    int signal_number = 0;
    int start_error = 0;
    std::string out;  // the merged text with ChildStdout::MERGED
    std::string err;
    double wall_seconds = 0;
    double cpu_seconds = 0;       // user and system time of the child
    long max_rss_kb = 0;          // peak resident set, in KiB on every system
    bool input_cut = false;       // PIPE_STREAMED: the child closed its stdin before the end
    std::string unread;           // PIPE_PREFILLED: what was still in the pipe afterwards
    long long stdin_offset = -1;  // REGULAR_FILE: the file offset afterwards
};

ChildResult run_child(const ChildInvocation& invocation);

// Kills the process group of every child started and not yet waited for
// (up to 1024 at once; a child beyond them is not reached). Async-signal-safe,
// lock-free: meant for a SIGINT or SIGTERM handler.
void kill_running_children();

// "SIGSEGV" and the like; "signal N" for a number without a name.
std::string signal_name(int number);
