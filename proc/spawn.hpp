// What the three parts of one run share (spawn.cpp, supervise.cpp,
// groups.cpp); nobody else includes it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>

#include "proc/child.hpp"
#include "proc/files.hpp"

// Output is read in blocks of this size.
inline constexpr std::size_t IO_BLOCK = 1 << 16;
// Seconds beyond which a time limit is as good as none.
inline constexpr double LONGEST_LIMIT = 1e9;

// Returns 0 or the errno of the failure.
int set_nonblocking(int fd);

// The descriptors of one run. The child_ ones become the child's 0, 1 and 2
// (child_out -1: closed); the others stay with the runner.
struct Descriptors {
    int child_in = -1, child_out = -1, child_err = -1;
    int kept_in = -1;   // REGULAR_FILE or the prefilled pipe's reader: looked at afterwards
    int feed_in = -1;   // PIPE_STREAMED: the writer
    int out_read = -1;  // stdout, or both with MERGED
    int err_read = -1;
    int report_read = -1, report_write = -1;  // a failed start, from the child

    void close_child_ends();
    void close_all();
};

// The leader of a run: the child that was started, and its group.
struct Leader {
    pid_t pid = -1;
    int registry_slot = -1;
    bool ended = false;   // seen ended
    bool reaped = false;  // waited for: status and usage are filled
    bool group_killed = false;
    int pidfd = -1;  // Linux: readable once the leader has ended
    int status = 0;
    struct rusage usage {};
};

// spawn.cpp. Ignores SIGPIPE in this process once, unless a handler is set.
void ignore_sigpipe_once();
// Makes the descriptors and starts the child, under a process-wide mutex;
// returns 0 or the errno of the failure (start_error: the child's, which
// then has ended). The parent is left with its own ends only, the leader
// registered (groups.cpp).
int start_child(const ChildInvocation& invocation, const ChildHooks* hooks, char* const* argv, Descriptors& d,
                Leader& leader, int& start_error);

// groups.cpp. A slot of the registry of running groups, or -1 when it is full.
int register_group(pid_t group);
void unregister_group(int slot);
// How many kills were asked for so far (see kill_running_children).
unsigned long kill_requests();
// Whether the runs are paused now.
bool runs_paused();
// Stops again what a pause may have missed (a process forked meanwhile).
void stop_again();
