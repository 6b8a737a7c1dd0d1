// The earlier launcher interface, kept for callers not yet moved to
// sandbox.hpp (the grading's shared workers): unsandboxed workers
// (SandboxMode::OFF), run with run_child in a process of their own.
// New code uses start_workers and run_on_worker.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "proc/sandbox.hpp"

struct Launcher {
    std::shared_ptr<WorkerPool> pool;  // shared by the launchers of one start_launchers
    int worker = 0;
};

// Starts count unsandboxed workers. Call it while the process has one thread.
bool start_launchers(int count, std::vector<Launcher>& launchers, std::string& error);
// Ends the workers and waits for them.
void stop_launchers(std::vector<Launcher>& launchers);
// Runs invocation on the launcher's worker.
ChildResult run_in_launcher(Launcher& launcher, const ChildInvocation& invocation);
// Ends every running instance. Async-signal-safe.
void interrupt_launchers();
