// How many processors this process may run on: the default number of
// parallel runs of the judge.
#pragma once

// The processors of the affinity mask (Linux), bounded by the cgroup v2
// cpu.max quota of this process's cgroup and its ancestors when one is set;
// elsewhere the processors online. At least 1.
int usable_processors();
