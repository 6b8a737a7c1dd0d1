// How many processors this process may run on: the default number of
// parallel runs of the judge.
#pragma once

#include <vector>

// The processors of the affinity mask (Linux), bounded by the cgroup v2
// cpu.max quota of this process's cgroup and its ancestors when one is set;
// elsewhere the processors online. At least 1.
int usable_processors();

// The processors of this process's affinity mask, in order (empty where
// there is none to read); their number (at least 1).
std::vector<int> caller_processors();
int affinity_processors_count();
// The processors of worker `worker` of count with cpus each: taken in turn
// from the mask starting at the processor the caller runs on (so that judges
// started side by side do not all begin at the first), more workers than fit
// sharing them; none for a lone worker of one processor, which shares the
// caller's (see start_workers).
std::vector<int> worker_processors(int worker, int count, int cpus, const std::vector<int>& mask);
// Runs this process (and what it forks) on processors; empty: unchanged.
void use_processors(const std::vector<int>& processors);

// A thread of a worker's init (its main thread, 0: the caller, and its
// spawner thread) takes SCHED_BATCH: a wakeup of it (a program's output,
// its end, its start) then does not preempt the running program, and init
// runs when the program waits or its time slice ends; its share of the
// processor is unchanged.
void run_behind_programs(long thread_id);
// In a program's process before execve (async-signal-safe): the policy every
// program starts with, SCHED_OTHER, in place of the spawner's; 0 or an errno.
int run_as_programs_do();
