// Launchers: small helper processes of the judge that start its children.
//
// fork() in a process with many threads is slow, and the runner makes one
// fork at a time: after the fork every page that any thread writes must be
// copied, and each copy interrupts every processor that runs a thread of the
// process. So the judge forks, before it starts a thread, one single-threaded
// launcher per worker; the launcher runs the worker's children with run_child
// and sends each result back through a pipe.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "proc/child.hpp"

struct Launcher {
    pid_t pid = -1;
    int request_fd = -1;   // the judge writes a ChildInvocation here
    int response_fd = -1;  // and reads the ChildResult here
};

// Starts count launchers. Call it while the process has one thread.
bool start_launchers(int count, std::vector<Launcher>& launchers, std::string& error);

// Closes the pipes, so that the launchers end, and waits for them.
void stop_launchers(std::vector<Launcher>& launchers);

// Runs invocation (standard input from a file, standard output into a pipe) in the
// launcher. A launcher that is gone gives NOT_STARTED with EPIPE.
ChildResult run_in_launcher(Launcher& launcher, const ChildInvocation& invocation);

// Passes SIGINT on to every launcher, which ends its child's group.
// Async-signal-safe.
void interrupt_launchers();
