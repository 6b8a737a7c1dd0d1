// Measuring processes from /proc (Linux; elsewhere nothing is measured):
// the figures of the sandbox's sampling of a process tree.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "proc/child.hpp"

struct TreeSample {
    double cpu_seconds = 0;          // user+system, with the children each process waited for
    std::size_t resident_bytes = 0;  // the sum of the processes' resident sets
    int tasks = 0;                   // processes and threads
    int processes = 0;
};

// Adds the figures of one process; false when it is gone or nothing can be read.
bool add_process_sample(pid_t pid, TreeSample& sample);

// Adds every process this process's /proc shows except `except` (inside a
// PID namespace: the processes of the run and nobody else).
void add_all_processes(pid_t except, TreeSample& sample);

// Keeps the largest figures in result and returns the ending of the limit of
// invocation that sample passes, or EXITED.
ChildEnd limit_hit(const ChildInvocation& invocation, const TreeSample& sample, ChildResult& result);
