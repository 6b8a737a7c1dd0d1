// Measuring processes from /proc (Linux; elsewhere nothing is measured):
// the figures of the sandbox's sampling of a process tree, when no cgroup
// counts for it (accounting.hpp).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <set>
#include <unordered_map>
#include <utility>

#include "proc/child.hpp"

struct TreeSample {
    double cpu_seconds = 0;        // user+system of the processes seen, with what they waited for
    std::size_t memory_bytes = 0;  // own memory: proportional anonymous and shared sets (smaps_rollup
                                   // Pss_Anon + Pss_Shmem; the largest process alone when processes came
                                   // and went during every walk), and memfd/tmpfs files held open but not
                                   // mapped
    int tasks = 0;                 // processes and threads
    int processes = 0;
};

// Adds the figures of one process; false when it is gone or nothing can be read.
bool add_process_sample(pid_t pid, TreeSample& sample);

// The tasks of one run seen so far, so that the CPU time of one that ends
// between two samples still counts (reaped by the system when SIGCHLD is
// ignored, or by a parent that is gone too).
struct TaskHistory {
    struct Seen {
        unsigned long long start_time = 0;
        double own_cpu = 0;  // user+system of the process itself at the last sample
    };
    std::unordered_map<pid_t, Seen> seen;
    double gone_cpu = 0;  // the last figures of the tasks that ended
    std::pair<unsigned long, unsigned long> input{0,
                                                  0};  // device and inode of the run's stdin: not its memory
};

// Samples every process this process's /proc shows except `except` (inside
// a PID namespace: the processes of the run and nobody else). cpu_seconds is
// the larger of two lower bounds: the processes' own time with the last time
// of every task that ended, and their time with what they waited for and
// reaped_cpu (what the caller reaped of the run).
void sample_all_processes(pid_t except, double reaped_cpu, TaskHistory& history, TreeSample& sample);
// The run's CPU time by the history alone, once every task has ended.
double history_cpu_seconds(const TaskHistory& history);

// Keeps the largest figures in result, notes in evidence (as SAMPLER) each
// limit of invocation that sample passes, and returns whether one did.
bool sampled_limits(const ChildInvocation& invocation, const TreeSample& sample, ChildResult& result,
                    LimitEvidence& evidence);
