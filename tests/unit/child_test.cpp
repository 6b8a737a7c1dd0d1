// The bounded child-process runner: endings, limits, the groups it ends, the
// standard input and output modes, and runs from several threads at once.
// The children are /bin/sh and the standard utilities.
#include "proc/child.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every child of these tests is bounded, so that a fault fails the test
// instead of hanging it.
constexpr double TIME_LIMIT = 60;

// Builds the invocation the tests start from; a test then changes the fields it needs. The strings
// in args reach the script as $1, $2 and so on.
ChildInvocation shell(const std::string& script, std::vector<std::string> args = {}) {
    ChildInvocation invocation;
    invocation.path = "/bin/sh";
    // With -c, the operand after the script becomes $0, not $1. The fourth element fills that
    // place, so that args start at $1.
    invocation.argv = {"sh", "-c", script, "sh"};
    invocation.argv.insert(invocation.argv.end(), args.begin(), args.end());
    invocation.stdin_mode = ChildStdin::PIPE_STREAMED;  // no producer: empty
    invocation.time_limit_seconds = TIME_LIMIT;
    return invocation;
}

// Puts a result on one line for failure messages. Each stream is cut to 200 bytes, since some
// tests collect 100000 bytes or more, and the ending appears as its enumerator's number.
std::string describe(const ChildResult& r) {
    std::ostringstream text;
    text << "end " << static_cast<int>(r.end) << " exit " << r.exit_status << " signal " << r.signal_number
         << " start_error " << r.start_error << " stdout '" << r.out.substr(0, 200) << "' stderr '"
         << r.err.substr(0, 200) << "'";
    return text.str();
}

// The process id keeps test processes that run side by side apart, and what keeps the files of one
// process apart. An empty TMPDIR counts as unset; otherwise the path would start at the root
// directory.
std::string temp_path(const char* what) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/factref_child_test_" +
           std::to_string(getpid()) + "_" + what;
}

// A killed process may stay a zombie until its parent waits for it. On Linux
// this test process makes itself the reaper of orphans, so that it can wait
// for the grandchildren it checks; elsewhere the system's init does.
void adopt_orphans() {
#if defined(__linux__)
    prctl(PR_SET_CHILD_SUBREAPER, 1);
#endif
}

// Polls until no process has this id: up to 1000 rounds of 10 ms, so about 10 seconds before it
// gives up and returns false.
bool ends_soon(pid_t pid) {
    for (int i = 0; i < 1000; ++i) {
        // Signal 0 delivers nothing and only asks whether the process exists. A zombie still
        // exists, and an error other than ESRCH, such as EPERM, does not mean that the process is
        // gone.
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
        // Reaps the process if it has become a zombie child of this one, so that the next round
        // finds ESRCH. The result is ignored: where the process is not our child the call just
        // fails, and WNOHANG keeps it from blocking while the process lives.
        waitpid(pid, nullptr, WNOHANG);
        usleep(10000);
    }
    return false;
}

TEST(Child, ExitStatusAndBothStreams) {
    const ChildResult r = run_child(shell("printf out; printf err >&2; exit 3"));
    ASSERT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.exit_status, 3);
    EXPECT_EQ(r.out, "out");
    EXPECT_EQ(r.err, "err");
    EXPECT_GT(r.wall_seconds, 0);
}

TEST(Child, ArgumentsPassedAsTheyAre) {
    ChildInvocation invocation = shell("printf '%s|' \"$0\" \"$@\"", {"one", "", "two words"});
    // Replaces $0. printf reuses its format for each operand, so every argument ends in a bar: the
    // empty one shows as two bars in a row, and "two words" stays in one piece.
    invocation.argv[3] = "name";
    const ChildResult r = run_child(invocation);
    ASSERT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.out, "name|one||two words|");
}

TEST(Child, SignalAndItsName) {
    // $$ is the shell's own process id, so the leader itself dies by the signal. Had a child of
    // the shell died, the shell would have turned that into an exit status.
    const ChildResult r = run_child(shell("kill -SEGV $$"));
    ASSERT_EQ(r.end, ChildEnd::SIGNALED) << describe(r);
    EXPECT_EQ(r.signal_number, SIGSEGV);
    EXPECT_EQ(signal_name(r.signal_number), "SIGSEGV");
}

TEST(Child, SignalNames) {
    const std::pair<int, const char*> names[] = {
        {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGKILL, "SIGKILL"}, {SIGPIPE, "SIGPIPE"},
        {SIGFPE, "SIGFPE"},   {SIGBUS, "SIGBUS"},   {SIGILL, "SIGILL"},   {SIGTERM, "SIGTERM"},
        {SIGINT, "SIGINT"},   {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGHUP, "SIGHUP"},
    };
    for (const auto& [number, name] : names) EXPECT_EQ(signal_name(number), name);
    // Numbers without a known name still give a readable text, at both ends of the range: 0, which
    // is no signal, and 1000, which is far above the real ones.
    EXPECT_EQ(signal_name(0), "signal 0");
    EXPECT_EQ(signal_name(1000), "signal 1000");
}

// A grandchild that sleeps on (and holds the pipes) is ended with its group:
// when the time limit kills the leader, and when the leader exits.
TEST(Child, TheGroupEndsWithTheLeader) {
    // This has to come before the runs: an orphan is given its new parent at the moment its old
    // one dies, so a later call would not bring it here.
    adopt_orphans();
    struct Case {
        const char* script;
        double time_limit;
        ChildEnd end;
    };
    // The first shell waits for its sleep, so that only the 1 second limit can end it. The second
    // exits at once while the sleep still holds both output pipes; a runner that waited for end of
    // file alone would reach the 60 second limit and not report EXITED.
    for (const Case c : {Case{"sleep 1000 & echo $!; wait", 1, ChildEnd::TIME_LIMIT},
                         Case{"sleep 1000 & echo $!", TIME_LIMIT, ChildEnd::EXITED}}) {
        ChildInvocation invocation = shell(c.script);
        invocation.time_limit_seconds = c.time_limit;
        const ChildResult r = run_child(invocation);
        EXPECT_EQ(r.end, c.end) << c.script << ": " << describe(r);
        // Holds for the killed leader too: a run ended by a limit leaves the exit status at 0.
        EXPECT_EQ(r.exit_status, 0) << c.script;
        // The script prints the id of its background sleep. Empty or garbled output gives 0, which
        // the next check must stop: kill with process id 0 addresses the caller's own group, so
        // ends_soon would poll in vain.
        const pid_t grandchild = static_cast<pid_t>(std::atol(r.out.c_str()));
        ASSERT_GT(grandchild, 0) << c.script << ": " << describe(r);
        EXPECT_TRUE(ends_soon(grandchild)) << c.script << ": the grandchild " << grandchild << " lives on";
    }
}

TEST(Child, TimeLimitAlsoWhenTheChildClosedItsOutput) {
    // Closing both descriptors gives the runner end of file on both pipes almost at once. The time
    // limit must go on working after there is nothing left to read.
    ChildInvocation invocation = shell("exec >&- 2>&-; sleep 1000");
    invocation.time_limit_seconds = 0.3;
    const ChildResult r = run_child(invocation);
    EXPECT_EQ(r.end, ChildEnd::TIME_LIMIT) << describe(r);
    EXPECT_GE(r.wall_seconds, 0.3);
}

TEST(Child, OutputLimitKillsAndKeepsOneByteMore) {
    // Two writers, so that both pipes are often readable at once; a few
    // runs, so that the limit is often crossed between the two reads.
    ChildInvocation invocation = shell("yes 0123456789 >&2 & exec yes abc");
    // The limit covers both streams together, however the bytes divide between them. With 100000
    // allowed, exactly 100001 are kept: the one extra byte shows that the limit was passed and not
    // just reached.
    invocation.output_limit_bytes = 100000;
    for (int run = 0; run < 50; ++run) {
        const ChildResult r = run_child(invocation);
        ASSERT_EQ(r.end, ChildEnd::OUTPUT_LIMIT) << describe(r);
        ASSERT_EQ(r.out.size() + r.err.size(), invocation.output_limit_bytes + 1) << "run " << run;
    }
}

TEST(Child, OutputOfExactlyTheLimitIsAccepted) {
    // The other side of the boundary: 100000 bytes with a limit of 100000 is a normal exit. As the
    // bytes are all zero, the comparison also shows that output is not cut at a null character.
    ChildInvocation invocation = shell("head -c 100000 /dev/zero");
    invocation.output_limit_bytes = 100000;
    const ChildResult r = run_child(invocation);
    ASSERT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.out, std::string(100000, '\0'));
}

TEST(Child, ResidentMemoryLimitEndsAnUnboundedAllocation) {
#if !defined(__linux__)
    GTEST_SKIP() << "the resident size is sampled from /proc, which only Linux has";
#endif
    // The string doubles in each round, so it reaches 64 MiB after 26 rounds (2 to the 26th bytes)
    // and the limit is passed within moments.
    ChildInvocation invocation = shell("x=a; while :; do x=$x$x; done");
    invocation.memory_limit_bytes = std::size_t{64} << 20;
    const ChildResult r = run_child(invocation);
    EXPECT_EQ(r.end, ChildEnd::MEMORY_LIMIT) << describe(r);
    // The peak is above the limit, not at it, because a sampled size can only be acted on once it
    // has gone past.
    EXPECT_GT(r.peak_memory_bytes, invocation.memory_limit_bytes);
}

TEST(Child, CpuLimitEndsALoopButNotASleeper) {
    ChildInvocation loop = shell("while :; do :; done");
    loop.cpu_limit_seconds = 0.3;
    const ChildResult looped = run_child(loop);
    EXPECT_EQ(looped.end, ChildEnd::CPU_LIMIT) << describe(looped);
    // Leaves 0.05 seconds of slack below the 0.3 second limit for the measured figure.
    EXPECT_GE(looped.cpu_seconds, 0.25);
    // Sleeping uses wall time but hardly any CPU time. At 0.6 seconds the sleeper has lasted twice
    // its CPU limit, so a CPU limit that wrongly counted elapsed time would end it first and give
    // CPU_LIMIT. Left alone, it would exit after 1 second.
    ChildInvocation sleeper = shell("sleep 1");
    sleeper.cpu_limit_seconds = 0.3;
    sleeper.time_limit_seconds = 0.6;
    const ChildResult slept = run_child(sleeper);
    EXPECT_EQ(slept.end, ChildEnd::TIME_LIMIT) << describe(slept);
}

TEST(Child, MemoryStdinIsASeekableFileItCannotChange) {
    // head takes "abc" and cat must find "def" after it, which needs a file offset shared by both.
    // Between them the shell tries to write to its input; if that worked, "wrote" would appear in
    // the middle of the output.
    ChildInvocation invocation = shell("head -c 3; echo x >&0 && echo wrote; cat");
    invocation.stdin_mode = ChildStdin::MEMORY;
    invocation.stdin_bytes = "abcdef";
    const ChildResult r = run_child(invocation);
    ASSERT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.out, "abcdef");
    // All six bytes were consumed, and the offset is read back after the child has ended.
    EXPECT_EQ(r.stdin_offset, 6);
}

TEST(Child, DrainedStderrNeverCountsTowardTheOutputLimit) {
    // The shell reaches "done" only when head has written all its 300000 bytes. The runner
    // therefore has to go on reading standard error past the part it keeps, or head would block on
    // a full pipe until the time limit.
    ChildInvocation invocation = shell("head -c 300000 /dev/zero >&2; echo done");
    invocation.output_limit_bytes = 1000;
    invocation.stderr_counts_toward_output_limit = false;
    const ChildResult r = run_child(invocation);
    ASSERT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.out, "done\n");
    // Holds only while STDERR_KEPT_BYTES is no larger than the 300000 bytes written above.
    EXPECT_EQ(r.err.size(), STDERR_KEPT_BYTES);
}

TEST(Child, AddressSpaceLimitEndsAnUnboundedAllocation) {
#if defined(__APPLE__)
    GTEST_SKIP() << "macOS does not enforce RLIMIT_AS";
#endif
    ChildInvocation invocation = shell("x=a; while :; do x=$x$x; done");
    invocation.address_space_limit_bytes = std::size_t{64} << 20;
    const ChildResult r = run_child(invocation);
    // The kernel refuses the allocation and does not end the process, so the shell decides how it
    // ends: by a signal or with a failure status. Either is accepted, and neither is reported as a
    // limit of the runner.
    EXPECT_TRUE(r.end == ChildEnd::SIGNALED || (r.end == ChildEnd::EXITED && r.exit_status != 0))
        << describe(r);
}

TEST(Child, NotStartedCarriesTheErrno) {
    ChildInvocation missing = shell("exit 0");
    missing.path = "/nonexistent/factref-child-test";
    ChildInvocation not_executable = shell("exit 0");
    // This file exists but has no execute permission, so the start fails with EACCES and not with
    // ENOENT.
    not_executable.path = "/dev/null";
    ChildInvocation no_stdin_file = shell("exit 0");
    no_stdin_file.stdin_mode = ChildStdin::REGULAR_FILE;
    no_stdin_file.stdin_file = "/nonexistent/stdin";
    ChildInvocation too_much_prefilled = shell("exit 0");
    too_much_prefilled.stdin_mode = ChildStdin::PIPE_PREFILLED;
    // A prefilled pipe has to take the whole input before the child runs. 16 MiB is more than it
    // is given room for, and the run is refused with EFBIG instead of blocking on the write.
    too_much_prefilled.stdin_bytes.assign(std::size_t{16} << 20, 'x');
    // Holds pointers, so the 16 MiB input is not copied; the four invocations outlive the array.
    const std::pair<const ChildInvocation*, int> cases[] = {{&missing, ENOENT},
                                                            {&not_executable, EACCES},
                                                            {&no_stdin_file, ENOENT},
                                                            {&too_much_prefilled, EFBIG}};
    for (const auto& [invocation, error] : cases) {
        const ChildResult r = run_child(*invocation);
        EXPECT_EQ(r.end, ChildEnd::NOT_STARTED) << invocation->path << ": " << describe(r);
        EXPECT_EQ(r.start_error, error) << invocation->path;
    }
}

TEST(Child, StdinFileOffsetAfterwards) {
    const std::string path = temp_path("stdin");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child opens it.
    std::ofstream(path) << "abcdefgh\n";
    // With a block size of 1, dd makes three reads of one byte and takes nothing in advance, so
    // the offset left behind is exactly 3.
    ChildInvocation invocation = shell("dd bs=1 count=3 2>/dev/null");
    invocation.stdin_mode = ChildStdin::REGULAR_FILE;
    invocation.stdin_file = path;
    const ChildResult r = run_child(invocation);
    // Removed before the assertions, because a failed ASSERT returns from the test at once and
    // would leave the file behind.
    std::remove(path.c_str());
    ASSERT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.out, "abc");
    EXPECT_EQ(r.stdin_offset, 3);
}

TEST(Child, PrefilledStdinLeavesWhatWasNotRead) {
    ChildInvocation invocation = shell("dd bs=1 count=3 2>/dev/null");
    invocation.stdin_mode = ChildStdin::PIPE_PREFILLED;
    // Makes 4096 bytes with a recognisable start and end. dd takes "abc", so 4093 bytes must come
    // back: 4090 times x and then "end". A loss at either end would show.
    invocation.stdin_bytes = std::string(4093, 'x') + "end";
    invocation.stdin_bytes.replace(0, 3, "abc");
    const ChildResult r = run_child(invocation);
    ASSERT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.out, "abc");
    EXPECT_EQ(r.unread, invocation.stdin_bytes.substr(3));

    // A child that reads nothing at all: the whole input comes back as unread.
    ChildInvocation untouched = shell("exit 0");
    untouched.stdin_mode = ChildStdin::PIPE_PREFILLED;
    untouched.stdin_bytes = "10 0\n";
    EXPECT_EQ(run_child(untouched).unread, "10 0\n");
}

// Repeats a short text until size bytes were given; counts what it gave.
struct Repeater {
    // Must not be empty, as repeat_text takes a remainder by its length.
    std::string text;
    // Total number of bytes to give. It need not be a multiple of the text's length; the last copy
    // is then cut short.
    std::uint64_t size;
    // Also serves as the position in the stream, so that a call resumes where the one before it
    // stopped, even in the middle of the text.
    std::uint64_t given = 0;
};

// The producer that streamed hooks in; context is the Repeater. It fills the whole buffer unless
// the total is reached first, and returns 0 once everything was given.
std::size_t repeat_text(void* context, char* buffer, std::size_t size) {
    auto& r = *static_cast<Repeater*>(context);
    std::size_t used = 0;
    while (used < size && r.given < r.size) {
        // Where in the text to resume. With the 11 bytes of "0123456789\n" and 15 bytes given, at
        // is 4, and at most 7 bytes are copied before the text starts again.
        const std::size_t at = static_cast<std::size_t>(r.given % r.text.size());
        std::size_t take = std::min(size - used, r.text.size() - at);
        // Compared in 64 bits, because the rest may not fit a narrower size_t. The smaller of the
        // two is never above take, so converting it back loses nothing.
        take = static_cast<std::size_t>(std::min<std::uint64_t>(take, r.size - r.given));
        std::memcpy(buffer + used, r.text.data() + at, take);
        used += take;
        r.given += take;
    }
    return used;
}

// Keeps the address of input, not a copy: the Repeater must outlive the run, and its given count
// can be read afterwards. The streamed mode itself comes from shell.
ChildInvocation streamed(const std::string& script, Repeater& input) {
    ChildInvocation invocation = shell(script);
    invocation.produce = repeat_text;
    invocation.produce_context = &input;
    return invocation;
}

TEST(Child, StreamedInputIsCutWhenTheChildStopsReading) {
    // 4 GiB is far more than a pipe can hold, so the runner still has input to write when head
    // stops after 100000 bytes. It must take the lost reader as the end of the input and not as a
    // failure of the run.
    Repeater input{"0123456789\n", std::uint64_t{4} << 30};
    const ChildResult r = run_child(streamed("head -c 100000 >/dev/null; echo done", input));
    ASSERT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.out, "done\n");
    EXPECT_TRUE(r.input_cut);
    EXPECT_LT(input.given, input.size);
}

TEST(Child, StreamedInputReachesTheChildWhole) {
    Repeater large{"abcdefg\n", std::uint64_t{256} << 20};
    const ChildResult counted = run_child(streamed("wc -c", large));
    ASSERT_EQ(counted.end, ChildEnd::EXITED) << describe(counted);
    // Some versions of wc pad the count with blanks; stoull skips them and stops at the newline.
    EXPECT_EQ(std::stoull(counted.out), large.size);
    EXPECT_FALSE(counted.input_cut);

    // 300000 bytes are 60000 lines of 5 bytes. cat writes while it reads, so the runner has to
    // collect output while it still feeds input; otherwise both could block on full pipes.
    Repeater small{"line\n", 300000};
    const ChildResult echoed = run_child(streamed("cat", small));
    ASSERT_EQ(echoed.end, ChildEnd::EXITED) << describe(echoed);
    std::string expected;
    for (int i = 0; i < 60000; ++i) expected += "line\n";
    EXPECT_EQ(echoed.out, expected);
}

TEST(Child, MergedOutputKeepsTheOrder) {
    // The lines alternate between the two streams. Their order can survive only if both go into
    // one pipe, since two pipes carry no order between them; that is also why err stays empty.
    ChildInvocation invocation = shell("echo 1; echo 2 >&2; echo 3; echo 4 >&2");
    invocation.stdout_mode = ChildStdout::MERGED;
    const ChildResult r = run_child(invocation);
    ASSERT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.out, "1\n2\n3\n4\n");
    EXPECT_EQ(r.err, "");
}

TEST(Child, StdoutThatCannotBeWritten) {
    struct Mode {
        ChildStdout mode;
        bool sigpipe_ignored;
    };
    // In all three modes echo's write fails with an error and the shell lives on to report it. For
    // the broken pipe this needs SIGPIPE ignored, as the signal would otherwise kill the shell
    // before it could print the status.
    for (const Mode mode : {Mode{ChildStdout::DEV_FULL, false}, Mode{ChildStdout::CLOSED, false},
                            Mode{ChildStdout::BROKEN_PIPE, true}}) {
        // Not every system has /dev/full; that mode is then left out.
        if (mode.mode == ChildStdout::DEV_FULL && access("/dev/full", W_OK) != 0) continue;
        // The status goes to standard error, because standard output is what cannot be written.
        // echo's own complaint is discarded, so that err holds the status line alone.
        ChildInvocation invocation = shell("echo x 2>/dev/null; echo \"status $?\" >&2");
        invocation.stdout_mode = mode.mode;
        invocation.sigpipe_ignored = mode.sigpipe_ignored;
        const ChildResult r = run_child(invocation);
        ASSERT_EQ(r.end, ChildEnd::EXITED) << describe(r);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "status 1\n") << static_cast<int>(mode.mode);
    }
    // The same broken pipe with SIGPIPE not ignored. echo is built into the shell, so the signal
    // hits the leader itself.
    ChildInvocation killed = shell("echo x");
    killed.stdout_mode = ChildStdout::BROKEN_PIPE;
    const ChildResult r = run_child(killed);
    ASSERT_EQ(r.end, ChildEnd::SIGNALED) << describe(r);
    EXPECT_EQ(r.signal_number, SIGPIPE);
}

TEST(Child, ResourceUse) {
    // The loop uses only what is built into the shell, so the CPU time is spent by the leader and
    // not by short-lived children.
    const ChildResult r = run_child(shell("i=0; while [ $i -lt 100000 ]; do i=$((i+1)); done"));
    ASSERT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_GT(r.cpu_seconds, 0);
    // KiB on every system: a shell holds more than 100 KiB and far less than 1 GiB.
    EXPECT_GT(r.max_rss_kb, 100);
    // 1 << 20 KiB is 1 GiB. The bound also catches a figure left in bytes: 2 MiB would then read
    // 2097152 and fail.
    EXPECT_LT(r.max_rss_kb, 1 << 20);
}

TEST(Child, KillRunningChildrenEndsTheGroups) {
    const std::string path = temp_path("started");
    // A file left by an earlier process with the same id would make the loop below believe that
    // the child had started.
    std::remove(path.c_str());
    ChildResult r;
    // run_child blocks until the child ends, so it needs its own thread. That thread writes r,
    // which may be read only after the join. The script's wait keeps the leader alive until the
    // kill.
    std::thread runner([&] { r = run_child(shell("sleep 1000 & echo $! > \"$1\"; wait", {path})); });
    bool started = false;
    for (int i = 0; i < 1000 && !started; ++i) {
        std::ifstream file(path);
        std::string pid;
        // The shell creates the file before echo writes to it, so an existing but empty file does
        // not count as started yet.
        started = std::getline(file, pid) && !pid.empty();
        if (!started) usleep(10000);
    }
    // Called even if the start was never seen, and the check of started waits until after the
    // join: a failed ASSERT before it would destroy a joinable thread and terminate the program.
    kill_running_children();
    runner.join();
    std::remove(path.c_str());
    ASSERT_TRUE(started);
    ASSERT_EQ(r.end, ChildEnd::SIGNALED) << describe(r);
    EXPECT_EQ(r.signal_number, SIGKILL);
}

#if defined(__linux__)
// Runs in the child before execve, while the child still shares the
// starter's memory (vfork): the kill comes before the child is registered.
int kill_while_starting(void*) {
    kill_running_children();
    return 0;
}
#endif

// A kill that comes while a child is being started ends that child too (it
// would otherwise run on, unregistered, after Ctrl-C).
TEST(Child, KillWhileStartingEndsTheNewChild) {
#if defined(__linux__)
    ChildHooks hooks;
    hooks.prepare = kill_while_starting;
    // Were the kill lost, the sleep would run into the 60 second limit and the ending would be
    // TIME_LIMIT, so the checks below tell the two apart.
    const ChildResult r = run_child_hooked(shell("sleep 1000"), &hooks);
    ASSERT_EQ(r.end, ChildEnd::SIGNALED) << describe(r);
    EXPECT_EQ(r.signal_number, SIGKILL);
    // The next child is not affected.
    const ChildResult next = run_child(shell("echo ok"));
    ASSERT_EQ(next.end, ChildEnd::EXITED) << describe(next);
    EXPECT_EQ(next.out, "ok\n");
#else
    GTEST_SKIP() << "the child shares the starter's memory only where it is started with vfork";
#endif
}

// The descriptors open in a shell started by the runner, one a line: the
// standard ones, the one the listing reads, and whatever this test process
// inherited without close-on-exec.
const char* const LIST_DESCRIPTORS = "cd /dev/fd && for fd in *; do echo $fd; done";

// Children started from several threads at once: each gets its own output,
// none hangs, and none holds a descriptor that a child started alone does not
// (a pipe of another thread's child would keep that child's input or output
// open).
TEST(Child, SeveralThreadsAtOnce) {
    constexpr std::size_t THREADS = 8;
    constexpr int RUNS = 12;
    // The reference listing is made before any thread exists, so no other child's pipes can be in
    // it.
    const ChildResult alone = run_child(shell(LIST_DESCRIPTORS));
    ASSERT_EQ(alone.end, ChildEnd::EXITED) << describe(alone);
    const std::string descriptors = alone.out;
    // Each thread writes only to its own element, and the vector does not change size, so no lock
    // is needed. The main thread reads the texts after the joins.
    std::vector<std::string> failures(THREADS);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < THREADS; ++t) {
        threads.emplace_back([t, &failures, &descriptors] {
            for (int i = 0; i < RUNS; ++i) {
                // Differs for each run, so that output which ended up with the wrong child cannot
                // match.
                const std::string tag = "thread " + std::to_string(t) + " run " + std::to_string(i) + "\n";
                if (i % 2 == 0) {
                    // Gives 5000 whole copies of the tag; "thread 3 run 4" with its newline is 15
                    // bytes and makes 75000. Even runs move data this way while odd runs look at
                    // descriptors, so both kinds overlap between threads.
                    Repeater input{tag, tag.size() * 5000};
                    const ChildResult r = run_child(streamed("cat", input));
                    std::string expected;
                    for (int k = 0; k < 5000; ++k) expected += tag;
                    if (r.end != ChildEnd::EXITED || r.out != expected)
                        failures[t] += tag + describe(r) + "\n";
                } else {
                    const ChildResult r = run_child(shell(LIST_DESCRIPTORS));
                    if (r.end != ChildEnd::EXITED || r.out != descriptors)
                        failures[t] += tag + describe(r) + ", alone: " + descriptors + "\n";
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

// ---------------------------------------------------------------------------
// Which limit ended a run: one decision over everything seen of it.

struct Ending {
    const char* name;
    LimitEvidence evidence;
    // In the row where nothing was passed, EXITED only stands for "the leader's own end is kept";
    // the test translates it.
    ChildEnd end;
    LimitEnforcer by;
};

constexpr LimitEnforcer K = LimitEnforcer::KERNEL, S = LimitEnforcer::SAMPLER, N = LimitEnforcer::NONE;

// The evidence values are positional: processes, memory, scratch, output, CPU, wall clock. The
// same order is the precedence: the leftmost value other than N decides both the ending and the
// enforcer. In {N, S, K, N, N, N} the sampler's memory finding wins, although the kernel reported
// the scratch.
const Ending ENDINGS[] = {
    {"nothing passed keeps the leader's end", {N, N, N, N, N, N}, ChildEnd::EXITED, N},
    {"a fork bomb is a process limit, not its CPU or memory", {K, S, N, N, S, S}, ChildEnd::PROCESS_LIMIT, K},
    {"an OOM kill beats CPU and wall", {N, K, N, N, S, S}, ChildEnd::MEMORY_LIMIT, K},
    {"memory beats a full scratch", {N, S, K, N, N, N}, ChildEnd::MEMORY_LIMIT, S},
    {"a full scratch beats the output", {N, N, K, S, N, N}, ChildEnd::SCRATCH_LIMIT, K},
    {"output beats CPU", {N, N, N, S, S, N}, ChildEnd::OUTPUT_LIMIT, S},
    {"CPU beats the wall clock", {N, N, N, N, K, S}, ChildEnd::CPU_LIMIT, K},
    {"the wall clock alone", {N, N, N, N, N, S}, ChildEnd::TIME_LIMIT, S},
};

TEST(DecideEnding, TheMostParticularLimitWins) {
    for (const Ending& e : ENDINGS) {
        ChildResult result;
        // Each row starts from a leader killed by SIGKILL, which is also how a run looks when a
        // limit has ended its group.
        result.end = ChildEnd::SIGNALED;
        result.signal_number = SIGKILL;
        decide_ending(e.evidence, result);
        const ChildEnd leaders = e.end == ChildEnd::EXITED ? ChildEnd::SIGNALED : e.end;
        EXPECT_EQ(result.end, leaders) << e.name;
        EXPECT_EQ(result.enforced_by, e.by) << e.name;
        // When a limit is the ending, the signal was only its means and is cleared.
        if (e.by != N) {
            EXPECT_EQ(result.signal_number, 0) << e.name;
        }
    }
}

// Without a sandbox the runner's figures decide: SIGXCPU is the kernel's CPU
// backstop, a figure past a limit the sampler's.
TEST(DecideEnding, FinalFiguresAreEvidence) {
    ChildInvocation invocation;
    invocation.cpu_limit_seconds = 1;
    invocation.memory_limit_bytes = 1 << 20;
    ChildResult result;
    result.end = ChildEnd::SIGNALED;
    result.signal_number = SIGXCPU;
    LimitEvidence evidence;
    final_figures_evidence(invocation, result, evidence);
    EXPECT_EQ(evidence.cpu, LimitEnforcer::KERNEL);
    // No peak was set in this result, so only the signal speaks, and it says nothing about memory.
    EXPECT_EQ(evidence.memory, LimitEnforcer::NONE);
    // The signal number is still SIGXCPU here. With the end at EXITED it must not count, so the
    // CPU evidence has to come from the figure: 1.5 seconds against a limit of 1. Memory is 2 MiB
    // against 1 MiB.
    result.end = ChildEnd::EXITED;
    result.cpu_seconds = 1.5;
    result.peak_memory_bytes = 2 << 20;
    // A fresh object, so that the KERNEL entry from the first call cannot carry over into this
    // check.
    LimitEvidence figures;
    final_figures_evidence(invocation, result, figures);
    EXPECT_EQ(figures.cpu, LimitEnforcer::SAMPLER);
    EXPECT_EQ(figures.memory, LimitEnforcer::SAMPLER);
}

}  // namespace
