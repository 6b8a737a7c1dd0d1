// factref-judge run as a process by the judge's tests, with generous bounds.
#pragma once

#include <string>
#include <vector>

#include "proc/child.hpp"

struct JudgeRun {
    ChildEnd end;
    int status;
    std::string out;
    std::string err;
};

// Runs the judge; in directory dir when one is given (the judge saves long
// failing inputs in its current directory).
inline JudgeRun run_judge(const std::vector<std::string>& args, const std::string& dir = "") {
    ChildInvocation invocation;
    invocation.path = JUDGE_PATH;
    invocation.argv = {"factref-judge"};
    if (!dir.empty()) {
        invocation.path = "/bin/sh";
        invocation.argv = {"sh", "-c", "cd \"$0\" && exec \"$@\"", dir, JUDGE_PATH};
    }
    invocation.argv.insert(invocation.argv.end(), args.begin(), args.end());
    invocation.stdin_mode = ChildStdin::REGULAR_FILE;
    invocation.stdin_file = "/dev/null";
    invocation.time_limit_seconds = 240;
    invocation.output_limit_bytes = 64 << 20;
    ChildResult result = run_child(invocation);
    return {result.end, result.exit_status, result.out, result.err};
}
