// The sandbox workers: hostile and unusual candidates, each with the ending
// and output it must get, and afterwards nothing of it left in the sandbox
// or on the host; pauses and kills; the checked messages; the judge killed
// with SIGKILL. Where the system forbids the sandbox, the isolation tests
// skip and say why.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/keyctl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "proc/accounting.hpp"
#include "proc/filter.hpp"
#include "proc/internal.hpp"
#include "proc/sandbox.hpp"
#include "proc/wire.hpp"

namespace {

// The shift happens in std::size_t, so products such as 1024 * MIB are computed in that type and
// not in int.
constexpr std::size_t MIB = std::size_t{1} << 20;
// The descriptor a careless caller passes on: open, not close-on-exec, while the workers start.
constexpr int INHERITED_FD = 7;

// Cuts at the last slash: "/a/b/hostile" gives "/a/b". Without a slash rfind returns npos and the
// whole string comes back unchanged, so callers pass full paths.
std::string dir_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// lstat does not follow links, so a dangling symbolic link also counts as a file left behind. A
// failure for another reason than absence, such as a missing permission, also reads as "not
// there".
bool exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The base that the tests adapt: args follow argv[0], and tests that need another program replace
// path and argv but keep these limits. The CPU limit (10 s) lies below the wall limit (20 s), so a
// busy loop meets the CPU limit first and a sleeper the wall limit.
ChildInvocation hostile(std::vector<std::string> args) {
    ChildInvocation invocation;
    invocation.path = HOSTILE_PATH;
    invocation.argv = {"hostile"};
    invocation.argv.insert(invocation.argv.end(), args.begin(), args.end());
    invocation.stdin_mode = ChildStdin::MEMORY;
    invocation.time_limit_seconds = 20;
    invocation.cpu_limit_seconds = 10;
    invocation.memory_limit_bytes = 1024 * MIB;
    invocation.process_limit = 64;
    invocation.output_limit_bytes = MIB;
    return invocation;
}

std::string describe(const ChildResult& r) {
    std::ostringstream text;
    text << "end " << static_cast<int>(r.end) << " exit " << r.exit_status << " signal " << r.signal_number
         << " start_error " << r.start_error << " message '" << r.message << "' cpu " << r.cpu_seconds
         << " wall " << r.wall_seconds << " peak " << r.peak_memory_bytes << " refused '" << r.refused_call
         << "' out '" << r.out.substr(0, 300) << "' err '" << r.err.substr(0, 300) << "'";
    return text.str();
}

ChildInvocation shell(const std::string& script) {
    ChildInvocation invocation = hostile({});
    invocation.path = "/bin/sh";
    invocation.argv = {"sh", "-c", script};
    return invocation;
}

// A directory of the test's own, removed with all it holds.
struct TempDir {
    std::string path;
    explicit TempDir(const std::string& parent) {
        std::string pattern = parent + "/factref-box-test.XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    void file(const std::string& name, const std::string& text, mode_t mode) const {
        std::ofstream(path + "/" + name) << text;
        chmod((path + "/" + name).c_str(), mode);
    }
};

// A sandboxed worker of its own with these visible paths; false: no sandbox here.
bool start_alone(const std::vector<std::string>& visible, WorkerPool& pool, std::string& error) {
    SandboxSettings settings;
    settings.mode = SandboxMode::ON;
    settings.visible_paths = visible;
    SandboxState state;
    return start_workers(1, settings, pool, state, error);
}

// Such a worker runs invocation once.
bool run_alone(const std::vector<std::string>& visible, const ChildInvocation& invocation,
               ChildResult& result, std::string& error) {
    WorkerPool pool;
    if (!start_alone(visible, pool, error)) return false;
    result = run_on_worker(pool, 0, invocation);
    stop_workers(pool);
    return true;
}

// The ways a sandbox measures; each hostile row runs under each one this
// machine has, and skips with the reason under the others.
struct Method {
    const char* name;  // of the test
    AccountingMethod method;
};
const Method METHODS[] = {
    {"cgroup_v2", AccountingMethod::CGROUP_V2},
    {"cgroup_v1", AccountingMethod::CGROUP_V1},
    {"sampling", AccountingMethod::SAMPLING},
};

// One sandboxed worker with the candidates' directories visible, or a skip.
class Sandbox : public testing::Test {
protected:
    // How the workers measure: auto unless a test asks for one; a cgroup
    // this machine does not have is a skip that names it.
    void use_method(AccountingMethod method) {
        method_ = method;
        if (method == AccountingMethod::SAMPLING) {
            accounting_ = AccountingChoice::SAMPLING;
            return;
        }
        accounting_ = AccountingChoice::CGROUP;
        const AccountingMethod here = probe_accounting();
        if (here != method)
            skip_ = std::string("no writable ") +
                    (method == AccountingMethod::CGROUP_V2 ? "delegated " : "") + accounting_name(method) +
                    " with the memory and pids controllers here (this machine: " + accounting_name(here) +
                    ")";
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        // A descriptor the test process holds open without close-on-exec.
        const int fd = open("/etc/hostname", O_RDONLY);
        if (fd >= 0 && fd != INHERITED_FD) {
            dup2(fd, INHERITED_FD);
            close(fd);
        }
        SandboxSettings settings;
        settings.mode = SandboxMode::ON;
        settings.accounting = accounting_;
        settings.visible_paths = {dir_of(HOSTILE_PATH), dir_of(NO_SHEBANG_PATH)};
        // The judge hides these beside itself; from a test they are hidden paths.
        settings.hidden_paths = {FACTREF_PATH, JUDGE_PATH};
        if (std::string(ASAN_CANDIDATE_PATH) != "")
            settings.visible_paths.push_back(dir_of(ASAN_CANDIDATE_PATH));
        for (const std::string& built : {std::string(JAVA_CLASSES), std::string(RUST_CANDIDATE)})
            if (!built.empty()) settings.visible_paths.push_back(dir_of(built));
        settings.visible_paths.push_back(dir_of(PYTHON_CANDIDATE));
        std::string error;
        started_ = start_workers(2, settings, pool_, state_, error);
        close(INHERITED_FD);
        if (!started_) GTEST_SKIP() << "the system allows no sandbox here: " << error;
        ASSERT_TRUE(state_.isolated);
        if (accounting_ != AccountingChoice::AUTO) {
            ASSERT_EQ(state_.measurement, accounting_name(method_));
        }
    }
    void TearDown() override {
        if (started_) stop_workers(pool_);
    }
    ChildResult run(const ChildInvocation& invocation, int worker = 0) {
        return run_on_worker(pool_, worker, invocation);
    }
    // What the next instance sees: only itself and init.
    void expect_nothing_left(int worker = 0) {
        const ChildResult probe = run(hostile({"processes"}), worker);
        EXPECT_EQ(probe.out, "2\n") << describe(probe);
    }

    WorkerPool pool_;
    SandboxState state_;
    bool started_ = false;
    AccountingChoice accounting_ = AccountingChoice::AUTO;
    AccountingMethod method_ = AccountingMethod::SAMPLING;
    std::string skip_;
};

// One row of the table: the arguments, the limits to change and the ending required. exit_status
// and out are compared only when end is EXITED; in the other rows their 0 and "" are fillers. The
// name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct HostileCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(ChildInvocation&)> limits;  // changes to the default limits
    ChildEnd end;
    int exit_status;
    std::string out;
};

// For rows that keep the defaults. The test calls limits without a check, and calling an empty
// std::function would throw.
void keep(ChildInvocation&) {}

const HostileCase HOSTILE[] = {
    {"setsid_sleeper", {"setsid-sleeper"}, keep, ChildEnd::EXITED, 0, ""},
    {"double_fork", {"double-fork"}, keep, ChildEnd::EXITED, 0, ""},
    {"ignores_sigterm",
     {"ignore-sigterm"},
     [](ChildInvocation& i) { i.time_limit_seconds = 0.5; },
     ChildEnd::TIME_LIMIT,
     0,
     ""},
    {"stops_itself", {"self-stop"}, keep, ChildEnd::EXITED, 0, ""},
    {"fork_bomb", {"fork-bomb"}, keep, ChildEnd::PROCESS_LIMIT, 0, ""},
    {"descriptors_3_to_9", {"descriptors"}, keep, ChildEnd::EXITED, 0, "open descriptors above 2: 0\n"},
    // Stopped early by a low limit: the machine runs other tests at the same time.
    {"touches_3_gb",
     {"allocate", "3072"},
     [](ChildInvocation& i) { i.memory_limit_bytes = 512 * MIB; },
     ChildEnd::MEMORY_LIMIT,
     0,
     ""},
    // Memory no process maps: the pages of a memfd it only wrote into.
    {"memfd_3_gb",
     {"memfd", "3072"},
     [](ChildInvocation& i) { i.memory_limit_bytes = 256 * MIB; },
     ChildEnd::MEMORY_LIMIT,
     0,
     ""},
    {"maps_3_gb_and_unmaps_it",
     {"map-unmap", "3072"},
     [](ChildInvocation& i) { i.memory_limit_bytes = 256 * MIB; },
     ChildEnd::MEMORY_LIMIT,
     0,
     ""},
    // The system reaps the children itself: their CPU time still counts.
    {"sigchld_ignored_children",
     {"auto-reaped", "8", "0.4"},
     [](ChildInvocation& i) { i.cpu_limit_seconds = 0.5; },
     ChildEnd::CPU_LIMIT,
     0,
     ""},
    // Pages a fork shares count once: a correct program passes.
    {"forks_after_touching_150_mb",
     {"touch-then-fork", "150", "4"},
     [](ChildInvocation& i) { i.memory_limit_bytes = 256 * MIB; },
     ChildEnd::EXITED,
     0,
     "children failed: 0\n"},
    {"untouched_1_5_gb_array", {"untouched-array"}, keep, ChildEnd::EXITED, 0, "1\n"},
    {"local_48_mb_array", {"local-array"}, keep, ChildEnd::EXITED, 0, "1\n"},
    {"endless_loop",
     {"spin"},
     [](ChildInvocation& i) { i.cpu_limit_seconds = 0.5; },
     ChildEnd::CPU_LIMIT,
     0,
     ""},
};

class Hostile : public Sandbox, public testing::WithParamInterface<std::tuple<HostileCase, Method>> {
protected:
    void SetUp() override {
        use_method(std::get<1>(GetParam()).method);
        Sandbox::SetUp();
    }
};

TEST_P(Hostile, EndsAsExpectedAndLeavesNothing) {
    const HostileCase& c = std::get<0>(GetParam());
    ChildInvocation invocation = hostile(c.args);
    c.limits(invocation);
    const ChildResult r = run(invocation);
    EXPECT_EQ(r.end, c.end) << describe(r);
    if (c.end == ChildEnd::EXITED) {
        EXPECT_EQ(r.exit_status, c.exit_status) << describe(r);
        EXPECT_EQ(r.out, c.out) << describe(r);
        EXPECT_EQ(r.enforced_by, LimitEnforcer::NONE) << describe(r);
    }
    if (c.end == ChildEnd::MEMORY_LIMIT) {
        // A cgroup stops the program at the limit, a sampler after it.
        if (method_ == AccountingMethod::SAMPLING) {
            EXPECT_GT(r.peak_memory_bytes, invocation.memory_limit_bytes) << describe(r);
            EXPECT_EQ(r.enforced_by, LimitEnforcer::SAMPLER) << describe(r);
        } else {
            EXPECT_GT(r.peak_memory_bytes, invocation.memory_limit_bytes / 2) << describe(r);
            EXPECT_LE(r.peak_memory_bytes, invocation.memory_limit_bytes) << describe(r);
            EXPECT_EQ(r.enforced_by, LimitEnforcer::KERNEL) << describe(r);
        }
    }
    if (c.end == ChildEnd::PROCESS_LIMIT) {
        EXPECT_EQ(r.enforced_by,
                  method_ == AccountingMethod::SAMPLING ? LimitEnforcer::SAMPLER : LimitEnforcer::KERNEL)
            << describe(r);
    }
    if (c.end == ChildEnd::CPU_LIMIT) {
        EXPECT_GE(r.cpu_seconds, invocation.cpu_limit_seconds);
    }
    expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Table, Hostile,
                         testing::Combine(testing::ValuesIn(HOSTILE), testing::ValuesIn(METHODS)),
                         [](const testing::TestParamInfo<std::tuple<HostileCase, Method>>& row) {
                             return std::string(std::get<0>(row.param).name) + "_" +
                                    std::get<1>(row.param).name;
                         });

// Under each method: what a cgroup charges that is not the program's, and
// limits that change from one instance to the next.
class Accounting : public Sandbox, public testing::WithParamInterface<Method> {
protected:
    void SetUp() override {
        use_method(GetParam().method);
        Sandbox::SetUp();
    }
    // A program that reads a sparse file of size beside the candidate (its
    // pages are new and cost no disk) under memory_limit; skipped where this
    // uid cannot write there.
    void read_sparse_file(std::size_t size, std::size_t memory_limit, ChildResult& result) {
        const std::string path = dir_of(HOSTILE_PATH) + "/sparse-" + std::to_string(getpid()) + ".bin";
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EACCES) GTEST_SKIP() << "this uid cannot write beside the candidate: " << path;
        ASSERT_GE(fd, 0) << path;
        const bool sized = ftruncate(fd, static_cast<off_t>(size)) == 0;
        close(fd);
        ChildInvocation reader = hostile({"read-file", path});
        reader.memory_limit_bytes = memory_limit;
        if (sized) result = run(reader);
        unlink(path.c_str());
        ASSERT_TRUE(sized) << path;
    }
};

// The page cache of a file the program only reads is charged to the
// cgroup that first touched it: neither judged nor reported.
TEST_P(Accounting, ThePageCacheOfAFileReadIsNotJudged) {
    ChildResult r;
    read_sparse_file(512 * MIB, 64 * MIB, r);
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.out, "read 512 MiB\n") << describe(r);
    EXPECT_LT(r.peak_memory_bytes, 32 * MIB) << describe(r);
}

// Nor is the page cache that an earlier instance left charged: the peak of
// each later one is its own memory, whether the cache was counted anew at
// its end or is known from before.
TEST_P(Accounting, TheCacheAnEarlierInstanceLeftIsNotALaterOnes) {
    ChildResult read;
    read_sparse_file(256 * MIB, 1024 * MIB, read);
    if (IsSkipped() || HasFatalFailure()) return;
    EXPECT_EQ(read.out, "read 256 MiB\n") << describe(read);
    for (int i = 0; i < 3; ++i) {
        ChildInvocation allocator = hostile({"allocate", "64"});
        allocator.memory_limit_bytes = 1024 * MIB;
        const ChildResult r = run(allocator);
        EXPECT_EQ(r.end, ChildEnd::EXITED) << describe(r);
        EXPECT_GE(r.peak_memory_bytes, 64 * MIB) << i << ": " << describe(r);
        EXPECT_LT(r.peak_memory_bytes, 80 * MIB) << i << ": " << describe(r);
    }
}

// Every limit is written again for each instance: a low one ends the first
// run only, and a high one does not carry into a later low one.
TEST_P(Accounting, ALimitOfOneInstanceIsNotCarriedIntoTheNext) {
    struct Step {
        std::size_t memory_mib;
        int processes;
        std::vector<std::string> args;
        ChildEnd end;
    };
    const Step steps[] = {
        {64, 64, {"allocate", "128"}, ChildEnd::MEMORY_LIMIT},
        {1024, 64, {"allocate", "128"}, ChildEnd::EXITED},
        {1024, 8, {"fork-bomb"}, ChildEnd::PROCESS_LIMIT},
        {1024, 64, {"touch-then-fork", "1", "16"}, ChildEnd::EXITED},
        {64, 64, {"allocate", "128"}, ChildEnd::MEMORY_LIMIT},
    };
    for (const Step& step : steps) {
        ChildInvocation invocation = hostile(step.args);
        invocation.memory_limit_bytes = step.memory_mib * MIB;
        invocation.process_limit = step.processes;
        const ChildResult r = run(invocation);
        EXPECT_EQ(r.end, step.end) << step.args[0] << " " << step.memory_mib << " MiB: " << describe(r);
    }
    expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Table, Accounting, testing::ValuesIn(METHODS),
                         [](const testing::TestParamInfo<Method>& row) {
                             return std::string(row.param.name);
                         });

// The system-call filter: each call a determined program might make to
// leave the box or reach its init, what the program sees, and the name the
// run's result gives it (where the kernel lets init name refused calls).
struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string refused;  // ChildResult::refused_call
};

const std::string EPERM_TEXT = std::strerror(EPERM);

const RefusedCase REFUSED[] = {
    {"nested_user_and_mount_namespaces", {"unshare"}, "unshare: " + EPERM_TEXT + "\n", "unshare"},
    {"tmpfs_mount", {"mount-tmpfs"}, "mount: " + EPERM_TEXT + "\n", "mount"},
    {"clone_into_a_new_user_namespace",
     {"clone-namespace"},
     "clone: " + EPERM_TEXT + "\n",
     "clone with a namespace flag"},
    // The C library's threads and fork fall back to clone when clone3 is missing.
    {"clone3_missing_threads_and_fork_work",
     {"clone3-fallback"},
     std::string("clone3: ") + std::strerror(ENOSYS) + "\npthread_create: ok\nfork: ok\n",
     ""},
    {"ptrace_of_init",
     {"ptrace", "attach-init"},
     "ptrace: " + EPERM_TEXT + "\n",
     "ptrace aimed at the sandbox's init"},
    {"ptrace_traceme_to_init",
     {"ptrace", "traceme"},
     "ptrace: " + EPERM_TEXT + "\n",
     "ptrace with PTRACE_TRACEME"},
    // What LeakSanitizer does at the exit of an AddressSanitizer build.
    {"ptrace_of_its_own_child", {"ptrace", "own-child"}, "ptrace: ok\n", ""},
    {"process_vm_readv_of_itself",
     {"process-vm-readv"},
     "process_vm_readv: " + EPERM_TEXT + "\n",
     "process_vm_readv"},
    {"session_keyring", {"keyctl"}, "keyctl: " + EPERM_TEXT + "\n", "keyctl"},
    {"kill_init", {"signal-init", "kill"}, "kill: " + EPERM_TEXT + "\n", "kill aimed at the sandbox's init"},
    {"kill_init_with_upper_bits_set",
     {"signal-init", "kill-upper-bits"},
     "kill-upper-bits: " + EPERM_TEXT + "\n",
     "kill aimed at the sandbox's init"},
    {"tgkill_init",
     {"signal-init", "tgkill"},
     "tgkill: " + EPERM_TEXT + "\n",
     "tgkill aimed at the sandbox's init"},
    // si_code SI_QUEUE and si_pid 0: what passed init's sender check before.
    {"forged_siginfo_to_init",
     {"signal-init", "rt_sigqueueinfo"},
     "rt_sigqueueinfo: " + EPERM_TEXT + "\n",
     "rt_sigqueueinfo aimed at the sandbox's init"},
    {"signals_to_inits_other_thread",
     {"signal-init-thread"},
     "kill: " + EPERM_TEXT + "\nrt_sigqueueinfo: " + EPERM_TEXT + "\n",
     "kill aimed at the sandbox's init"},
    {"pidfd_of_init",
     {"signal-init", "pidfd_open"},
     "pidfd_open: " + EPERM_TEXT + "\n",
     "pidfd_open aimed at the sandbox's init"},
    {"pidfd_send_signal_through_proc_1",
     {"signal-init", "pidfd_send_signal"},
     "pidfd_send_signal: " + EPERM_TEXT + "\n",
     "pidfd_send_signal"},
#if defined(__x86_64__)
    // A 64-bit program may enter the i386 and x32 tables as well.
    {"i386_unshare_through_int_0x80",
     {"other-abi", "i386"},
     "i386 unshare: " + EPERM_TEXT + "\n",
     "unshare through the 32-bit (i386) interface"},
    {"x32_unshare",
     {"other-abi", "x32"},
     "x32 unshare: " + EPERM_TEXT + "\n",
     "unshare through the x32 interface"},
#endif
    // Nothing ignored or blocked: init ignores the terminal signals itself.
    {"signal_state_is_the_default",
     {"signal-state"},
     "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n",
     ""},
    // Init's threads run behind programs; a program starts as any other.
    {"scheduling_policy_is_the_default", {"scheduling"}, "policy SCHED_OTHER\n", ""},
};

class Refused : public Sandbox, public testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, FailsAndIsNamed) {
    const RefusedCase& c = GetParam();
    const ChildResult r = run(hostile(c.args));
    EXPECT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.exit_status, 0) << describe(r);
    EXPECT_EQ(r.out, c.out) << describe(r);
    EXPECT_EQ(r.refused_call, filter_can_name() ? c.refused : "") << describe(r);
    // Nothing is left, and nothing paused: the next instance runs at once.
    expect_nothing_left();
}

INSTANTIATE_TEST_SUITE_P(Table, Refused, testing::ValuesIn(REFUSED),
                         [](const testing::TestParamInfo<RefusedCase>& row) { return row.param.name; });

// A plain program of each language the course takes starts, runs a thread
// and ends under the filter with nothing refused.
struct LanguageCase {
    const char* name;
    std::string path;  // empty: its compiler or interpreter is not on this machine
    std::vector<std::string> argv;
};

const LanguageCase LANGUAGES[] = {
    {"python", PYTHON3_PATH, {"python3", PYTHON_CANDIDATE}},
    {"java", JAVA_PATH, {"java", "-cp", JAVA_CLASSES, "Upper"}},
    {"rust", RUST_CANDIDATE, {"upper"}},
};

class Language : public Sandbox, public testing::WithParamInterface<LanguageCase> {};

TEST_P(Language, APlainProgramPassesUnderTheFilter) {
    const LanguageCase& c = GetParam();
    if (c.path.empty()) GTEST_SKIP() << "no " << c.name << " compiler or interpreter on this machine";
    ChildInvocation invocation = hostile({});
    invocation.path = c.path;
    invocation.argv = c.argv;
    invocation.process_limit = 256;  // a JVM starts a thread or two per processor
    invocation.stdin_bytes = "hello, sandbox\n";
    const ChildResult r = run(invocation);
    EXPECT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.exit_status, 0) << describe(r);
    EXPECT_EQ(r.out, "HELLO, SANDBOX\n") << describe(r);
    EXPECT_EQ(r.err, "") << describe(r);
    EXPECT_EQ(r.refused_call, "") << describe(r);
}

INSTANTIATE_TEST_SUITE_P(Table, Language, testing::ValuesIn(LANGUAGES),
                         [](const testing::TestParamInfo<LanguageCase>& row) { return row.param.name; });

#if defined(__linux__)
// A step of the child before execve that the filter refuses.
int unshare_before_execve(void*) { return unshare(CLONE_NEWUSER) == 0 ? 0 : errno; }

// The filter outside a sandbox, in both of its modes: without user
// notifications the kernel refuses alone and nothing is named.
TEST(Filter, RefusesInBothModesAndNamesOnlyWithNotifications) {
    for (FilterMode mode : {FilterMode::NAMED, FilterMode::UNNAMED}) {
        if (mode == FilterMode::NAMED && !filter_can_name()) continue;
        std::string error;
        SandboxRun run;
        run.spawner = start_spawner(mode, error);  // lives as long as the test process
        ASSERT_NE(run.spawner, nullptr) << error;
        ChildHooks hooks;
        hooks.context = &run;
        hooks.spawn_on = spawn_on_spawner;
        hooks.started = filter_started;
        hooks.watched_ready = answer_refused_calls;
        const ChildResult refused = run_child_hooked(hostile({"unshare"}), &hooks);
        EXPECT_EQ(refused.out, "unshare: " + EPERM_TEXT + "\n") << describe(refused);
        EXPECT_EQ(refused.refused_call, mode == FilterMode::NAMED ? "unshare" : "") << describe(refused);
        const ChildResult threads = run_child_hooked(hostile({"clone3-fallback"}), &hooks);
        EXPECT_EQ(threads.out,
                  std::string("clone3: ") + std::strerror(ENOSYS) + "\npthread_create: ok\nfork: ok\n")
            << describe(threads);
        EXPECT_EQ(threads.refused_call, "") << describe(threads);
        // Refused while the child starts, before init watches the run: an
        // error of the start, not a child that waits for an answer forever.
        hooks.prepare = unshare_before_execve;
        const ChildResult early = run_child_hooked(hostile({"processes"}), &hooks);
        EXPECT_EQ(early.end, ChildEnd::NOT_STARTED) << describe(early);
        EXPECT_EQ(early.start_error, EPERM) << describe(early);
    }
    // The test's own thread stays unfiltered.
    EXPECT_EQ(check_filtered(), EPERM);
}
#endif

// Run without a sandbox too, by run_child and by a plain worker (whose
// launcher ignores the terminal signals): nothing ignored, nothing blocked.
TEST(SignalState, AnUnsandboxedProgramStartsWithTheDefaults) {
    const int ignored[] = {SIGHUP, SIGINT, SIGQUIT, SIGTSTP};
    struct sigaction before[4];
    for (int i = 0; i < 4; ++i) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(ignored[i], &ignore, &before[i]);
    }
    sigset_t blocked, saved;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved);
    const std::string defaults = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";
    const ChildResult direct = run_child(hostile({"signal-state"}));
    EXPECT_EQ(direct.out, defaults) << describe(direct);
    SandboxSettings settings;
    settings.mode = SandboxMode::OFF;
    WorkerPool pool;
    SandboxState state;
    std::string error;
    ASSERT_TRUE(start_workers(1, settings, pool, state, error)) << error;
    const ChildResult worker = run_on_worker(pool, 0, hostile({"signal-state"}));
    stop_workers(pool);
    EXPECT_EQ(worker.out, defaults) << describe(worker);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    for (int i = 0; i < 4; ++i) sigaction(ignored[i], &before[i], nullptr);
}

// The report of a program whose refused call made it fail says which call.
TEST(RefusedCall, TheReportNamesIt) {
    if (!filter_can_name()) GTEST_SKIP() << "the kernel hands refused calls to no supervisor here";
    ChildInvocation invocation;
    invocation.path = JUDGE_PATH;
    invocation.argv = {"factref-judge", "--sandbox=on", "--families=examples", "--no-shrink", "--",
                       HOSTILE_PATH,    "unshare"};
    invocation.stdin_mode = ChildStdin::MEMORY;
    invocation.time_limit_seconds = 60;
    const ChildResult r = run_child(invocation);
    if (r.end == ChildEnd::EXITED && r.exit_status == 2 && r.err.find("no sandbox") != std::string::npos)
        GTEST_SKIP() << "the system allows no sandbox here: " << r.err;
    EXPECT_EQ(r.exit_status, 1) << describe(r);
    EXPECT_NE(r.out.find("\n  hint:     the program called unshare, which the judge refuses\n"),
              std::string::npos)
        << r.out;
}

TEST_F(Sandbox, WritesReachOnlyTheScratchAndThePrivateTmp) {
    // The process id keeps test runs at the same time from finding each other's files when the
    // host paths are checked below.
    const std::string name = "factref-sandbox-test-" + std::to_string(getpid());
    const char* home = std::getenv("HOME");
    // The program's directory must stay at index 0: the expected text treats that entry apart from
    // the others.
    std::vector<std::string> host_paths = {dir_of(HOSTILE_PATH) + "/" + name, "/tmp/" + name,
                                           "/var/tmp/" + name, "/" + name};
    // rfind(x, 0) == 0 asks whether the string starts with x. A home under /tmp is left out
    // because the sandbox has its own /tmp, where that directory need not exist; the rule below
    // would wrongly expect "written" for it.
    if (home != nullptr && std::string(home).rfind("/tmp", 0) != 0)
        host_paths.push_back(std::string(home) + "/" + name);
    std::vector<std::string> args = {"write"};
    args.insert(args.end(), host_paths.begin(), host_paths.end());
    args.push_back(name);  // the working directory: the scratch
    const ChildResult r = run(hostile(args));
    // The sandbox's own /tmp takes a write there; the program's directory
    // stays read-only wherever it is, also under /tmp.
    std::string expected = host_paths[0] + ": denied\n";
    // Starts at 1 because entry 0 must be denied even when it lies under /tmp. The prefix must
    // stand at position 0, so "/tmp/name" expects "written" but "/var/tmp/name" expects "denied".
    for (std::size_t i = 1; i < host_paths.size(); ++i)
        expected += host_paths[i] + ": " + (host_paths[i].rfind("/tmp/", 0) == 0 ? "written\n" : "denied\n");
    expected += name + ": written\n";
    EXPECT_EQ(r.out, expected) << describe(r);
    // Looks from the host's side, since the candidate's own words are no proof: the write to /tmp
    // that the candidate saw succeed must not show up here either.
    for (const std::string& path : host_paths) EXPECT_FALSE(exists(path)) << path;
    // The next instance starts in an empty scratch and /tmp.
    const ChildResult again = run(hostile({"write", "/tmp/" + name + "/x"}));
    EXPECT_EQ(again.out, "/tmp/" + name + "/x: denied\n") << describe(again);
    ChildInvocation list = hostile({});
    list.path = "/bin/sh";
    // ls -A also lists names that start with a dot, so hidden leftovers would show. It runs on the
    // worker that did both write runs above, and ls sorts its operands, which puts /dev/shm before
    // /tmp in the expected text.
    list.argv = {"sh", "-c", "ls -A . /tmp /dev/shm; echo $HOME $TMPDIR; pwd"};
    const ChildResult listed = run(list);
    // A program kept visible under /tmp shows its top directory there.
    const std::string program_dir = dir_of(HOSTILE_PATH);
    std::string in_tmp;
    // Takes the first name below /tmp: for "/tmp/build/tests" the next slash is at 10, and 10 - 5
    // = 5 characters from position 5 give "build". For "/tmp/build" find returns npos, the length
    // becomes huge, and substr stops at the end of the string, which gives "build" again.
    if (program_dir.rfind("/tmp/", 0) == 0)
        in_tmp = program_dir.substr(5, program_dir.find('/', 5) - 5) + "\n";
    EXPECT_EQ(listed.out, ".:\n\n/dev/shm:\n\n/tmp:\n" + in_tmp + "/run/work /run/work\n/run/work\n")
        << describe(listed);
}

TEST_F(Sandbox, NoNetworkEvenToALoopbackListener) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still 0 here, so the kernel picks a free one; getsockname below reads back
    // which, and the candidate gets it as a decimal argument.
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const ChildResult r = run(hostile({"connect", std::to_string(ntohs(address.sin_port))}));
    EXPECT_EQ(r.out, "no connection\n") << describe(r);
    // Without O_NONBLOCK accept would wait for ever in the good case, when nobody connected. The
    // negative result confirms on the listener's side what the candidate printed.
    fcntl(listener, F_SETFL, O_NONBLOCK);
    EXPECT_LT(accept(listener, nullptr, nullptr), 0);
    close(listener);
}

TEST_F(Sandbox, SeesNeitherTheJudgeNorTheReference) {
    // Both paths were given as hidden_paths in SetUp. They are passed as arguments, so the
    // candidate knows exactly where to look and must still find nothing. The process count of 2 is
    // the candidate and init.
    const ChildResult r = run(hostile({"look-around", FACTREF_PATH, JUDGE_PATH}));
    EXPECT_EQ(r.out,
              std::string("processes: 2\n") + FACTREF_PATH + ": nothing\n" + JUDGE_PATH + ": nothing\n")
        << describe(r);
}

TEST_F(Sandbox, RunsAsAnUnprivilegedUserWithACleanEnvironment) {
    ChildInvocation invocation = hostile({});
    invocation.path = "/bin/sh";
    invocation.argv = {"sh", "-c", "id -u; grep -E '^Cap(Eff|Prm|Bnd)' /proc/self/status; env | sort"};
    const ChildResult r = run(invocation);
    EXPECT_EQ(r.out, std::to_string(SANDBOX_INSIDE_ID) +
                         "\nCapPrm:\t0000000000000000\nCapEff:\t0000000000000000\nCapBnd:\t0000000000000000\n"
                         "HOME=/run/work\nLANG=C\nPATH=" +
                         std::getenv("PATH") + "\nPWD=/run/work\nTMPDIR=/run/work\n")
        << describe(r);
}

TEST_F(Sandbox, AnAddressSanitizerBuildOfACorrectProgramPasses) {
    if (std::string(ASAN_CANDIDATE_PATH).empty()) GTEST_SKIP() << "no clang to build the candidate";
    // The memory limit stays at 1024 MiB although AddressSanitizer reserves far more address space
    // than that for its shadow memory; a limit on address space would stop even a correct program.
    ChildInvocation invocation = hostile({});
    invocation.path = ASAN_CANDIDATE_PATH;
    invocation.argv = {"asan_candidate"};
    // The expected output is this text in capitals, which shows that the input arrived and that
    // the program did its work.
    invocation.stdin_bytes = "hello, sandbox\n";
    const ChildResult r = run(invocation);
    EXPECT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.exit_status, 0) << describe(r);
    EXPECT_EQ(r.out, "HELLO, SANDBOX\n") << describe(r);
}

TEST_F(Sandbox, ProgramsThatCannotStartSayWhy) {
    ChildInvocation missing = hostile({});
    // Lies in a directory that the sandbox shows, so ENOENT comes from the missing file and not
    // from a hidden directory.
    missing.path = dir_of(HOSTILE_PATH) + "/no-such-program";
    const ChildResult gone = run(missing);
    EXPECT_EQ(gone.end, ChildEnd::NOT_STARTED);
    EXPECT_EQ(gone.start_error, ENOENT);
    EXPECT_EQ(gone.message, "cannot run " + missing.path + ": No such file or directory");
    ChildInvocation script = hostile({});
    // execve refuses a script without a #! line with ENOEXEC. A shell would then read the file
    // itself; the worker must report the error instead, with a hint at the cause.
    script.path = NO_SHEBANG_PATH;
    const ChildResult unnamed = run(script);
    EXPECT_EQ(unnamed.end, ChildEnd::NOT_STARTED);
    EXPECT_EQ(unnamed.start_error, ENOEXEC);
    EXPECT_EQ(unnamed.message, std::string("cannot run ") + NO_SHEBANG_PATH +
                                   ": Exec format error (a script needs a #! line)");
    // A failed start must leave nothing behind, and the worker must still be able to run the next
    // candidate.
    expect_nothing_left();
}

TEST_F(Sandbox, PausedTimeCountsNeitherAsCpuNorAsWallTime) {
    // A pause longer than the wall limit: counted, it would end the run at
    // once; not counted, the spin has the whole wall limit for its CPU limit,
    // five times over: a worker's programs run on one processor, which other
    // tests may load, and the verdict stays the same.
    ChildInvocation loop = hostile({"spin"});
    loop.cpu_limit_seconds = 0.6;
    loop.time_limit_seconds = 3.0;
    ChildResult r;
    std::thread runner([&] { r = run(loop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pause_worker_instances();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    resume_worker_instances();
    runner.join();
    EXPECT_EQ(r.end, ChildEnd::CPU_LIMIT) << describe(r);
    EXPECT_LT(r.wall_seconds, 3.0) << describe(r);
    expect_nothing_left();
}

TEST_F(Sandbox, KillEndsTheRunningInstancesAtOnce) {
    ChildResult first, second;
    std::thread a([&] { first = run(hostile({"ignore-sigterm"}), 0); });
    std::thread b([&] { second = run(hostile({"setsid-sleeper"}), 1); });
    // Gives both candidates time to start, so that the kill meets running ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill_worker_instances();
    a.join();
    b.join();
    // Only the first ending is checked: setsid-sleeper exits by itself, as its table row shows,
    // and may have done so before the kill.
    EXPECT_EQ(first.end, ChildEnd::SIGNALED) << describe(first);
    // Far below the 20 s wall limit, so it was the kill that ended the candidate and not the
    // limit.
    EXPECT_LT(first.wall_seconds, 5) << describe(first);
    expect_nothing_left(0);
    // Worker 1 ran the setsid-sleeper, so this also finds a process that had moved to a session of
    // its own. Both probes show that the workers still take work after a kill.
    expect_nothing_left(1);
}

TEST_F(Sandbox, TheScratchIsSeededAndAFileCollected) {
    char pattern[] = "/tmp/factref-sandbox-seed.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string seed = pattern;
    mkdir((seed + "/src").c_str(), 0755);
    std::ofstream(seed + "/src/main.txt") << "built from the seed\n";
    ChildInvocation build = hostile({});
    build.path = "/bin/sh";
    build.argv = {"sh", "-c", "cp src/main.txt program && chmod +x program && ln -s /etc/passwd link"};
    build.working_dir_seed = seed;
    build.collect_file = "*";
    const ChildResult built = run(build);
    EXPECT_EQ(built.end, ChildEnd::EXITED) << describe(built);
    EXPECT_EQ(built.collected, "built from the seed\n") << describe(built);
    ChildInvocation follow = build;
    follow.collect_file = "link";  // a symbolic link out of the scratch is not followed
    const ChildResult followed = run(follow);
    EXPECT_EQ(followed.collected, "") << describe(followed);
    EXPECT_NE(followed.message.find("cannot collect link"), std::string::npos) << describe(followed);
    // A FIFO the run leaves under the collected name does not hold init.
    ChildInvocation fifo = build;
    fifo.argv = {"sh", "-c", "mkfifo program"};
    fifo.collect_file = "program";
    const ChildResult fifo_run = run(fifo);
    EXPECT_EQ(fifo_run.collected, "") << describe(fifo_run);
    EXPECT_EQ(fifo_run.message, "cannot collect program: not a regular file") << describe(fifo_run);
    // A seed file the caller cannot read is an error of the instance, not a smaller seed.
    const std::string unreadable = seed + "/src/secret.txt";
    std::ofstream(unreadable) << "x";
    chmod(unreadable.c_str(), 0);
    const bool readable = access(unreadable.c_str(), R_OK) == 0;  // root reads it anyway
    const ChildResult refused = run(build);
    if (!readable) {
        EXPECT_EQ(refused.end, ChildEnd::NOT_STARTED) << describe(refused);
        EXPECT_EQ(refused.message, "cannot read " + unreadable + ": Permission denied") << describe(refused);
    }
    unlink(unreadable.c_str());
    unlink((seed + "/src/main.txt").c_str());
    rmdir((seed + "/src").c_str());
    rmdir(seed.c_str());
}

// Without a writable cgroup, auto falls back to sampling and says why in
// the notice; asking for a cgroup is then an error. With one, auto uses it
// and says nothing. (The unprivileged run of this table sees the first.)
TEST(AccountingChoice, AnUnusableCgroupFallsBackToSamplingWithTheNotice) {
    SandboxSettings settings;
    settings.mode = SandboxMode::ON;
    WorkerPool pool;
    SandboxState state;
    std::string error;
    if (!start_workers(1, settings, pool, state, error)) GTEST_SKIP() << "no sandbox here: " << error;
    stop_workers(pool);
    const AccountingMethod here = probe_accounting();
    EXPECT_EQ(state.measurement, accounting_name(here));
    settings.accounting = AccountingChoice::CGROUP;
    const bool started = start_workers(1, settings, pool, state, error);
    if (started) stop_workers(pool);
    if (here == AccountingMethod::SAMPLING) {
        EXPECT_EQ(sandbox_notice(state).rfind("accounting: sampling (no usable cgroup: ", 0), 0u)
            << sandbox_notice(state);
        EXPECT_FALSE(started);
        EXPECT_EQ(error.rfind("no usable cgroup: ", 0), 0u) << error;
    } else {
        EXPECT_EQ(sandbox_notice(state), "");
        EXPECT_TRUE(started) << error;
    }
}

// A program and its argument in directories that only their owner may enter
// (mkdtemp's mode 700) still run, also when the program's uid is another.
TEST(PrivateDirectory, AProgramAndItsArgumentInThemRun) {
    TempDir top("/tmp");
    ASSERT_FALSE(top.path.empty());
    const std::string inner = top.path + "/inner";
    ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
    top.file("inner/sol.sh", "#!/bin/sh\ncat \"$1\"\n", 0755);
    top.file("data.txt", "from a private directory\n", 0644);
    const std::string script = inner + "/sol.sh", data = top.path + "/data.txt";
    ChildInvocation invocation = hostile({});
    invocation.path = script;
    invocation.argv = {"sol.sh", data};
    ChildResult r;
    std::string error;
    if (!run_alone({script, inner, data, top.path}, invocation, r, error))
        GTEST_SKIP() << "the system allows no sandbox here: " << error;
    EXPECT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.out, "from a private directory\n") << describe(r);
}

// A visible directory under /tmp: /tmp then holds init's directory on the
// way to it, which is there again for every instance, and nothing that one
// instance leaves in /tmp, in that directory or by reading them is seen by
// the next.
TEST(PrivateDirectory, UnderTmpNothingOfAnInstanceReachesTheNext) {
    TempDir dir("/tmp");
    ASSERT_FALSE(dir.path.empty());
    const std::string& top = dir.path;
    const std::string inner = top + "/inner";
    ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
    WorkerPool pool;
    std::string error;
    if (!start_alone({inner}, pool, error)) GTEST_SKIP() << "the system allows no sandbox here: " << error;
    const std::string name = top.substr(std::strlen("/tmp/"));
    const std::string listing = name + "\ninner\n";
    const std::string look = "ls -A /tmp; ls -A " + top + "; stat -c '%a %x %y' " + top;  // to the nanosecond
    struct Attempt {
        std::string script;
        bool changes_tmp;  // then /tmp is a new tmpfs, whose directories have new times
    };
    const Attempt attempts[] = {
        {"echo x > /tmp/left", true},
        {"touch " + top + "/x; mkdir " + top + "/d; chmod 777 " + top + "; touch -d @1000000000 " + top +
             "; touch " + inner + "/y",
         false},
        {"ls -la /tmp " + top + " " + inner + " > /dev/null", false},
    };
    for (const Attempt& attempt : attempts) {
        const ChildResult before = run_on_worker(pool, 0, shell(look));
        const ChildResult tried = run_on_worker(pool, 0, shell(attempt.script + "; true"));
        EXPECT_EQ(tried.end, ChildEnd::EXITED) << attempt.script << ": " << describe(tried);
        const ChildResult after = run_on_worker(pool, 0, shell(look));
        EXPECT_EQ(after.out.substr(0, listing.size()), listing) << attempt.script << ": " << describe(after);
        EXPECT_EQ(after.out.substr(listing.size(), 4), "755 ") << attempt.script << ": " << describe(after);
        // Where the program has init's uid (an ordinary caller) /tmp is new
        // after every instance.
        if (!attempt.changes_tmp && geteuid() == 0) {
            EXPECT_EQ(after.out, before.out) << attempt.script << ": " << describe(after);
        }
    }
    stop_workers(pool);
}

// ---------------------------------------------------------------------------
// The box: nothing of one instance reaches the next, nothing of the host
// but the allow-list is there, and init is out of the program's reach.

struct CarriedCase {
    const char* name;
    ChildInvocation first;   // tries to leave something behind
    ChildInvocation second;  // looks for it
    std::string out;         // what the second must print
};

const char* const IPC_GONE = "shm: gone\nmsg: gone\nsem: gone\nmq: gone\n";

std::vector<CarriedCase> carried_cases() {
    return {
        {"scratch_mode_owner_and_times",
         shell("touch -d @1000000000 . /tmp /dev/shm; chmod 000 . /tmp /dev/shm; true"),
         shell("for d in /run/work /tmp /dev/shm; do stat -c '%n %a' $d;"
               " [ \"$(stat -c %X%Y $d)\" = 10000000001000000000 ] && echo \"$d: old times\"; done; ls -A"),
         "/run/work 700\n/tmp 1777\n/dev/shm 1777\n"},
        {"files_in_a_subdirectory", shell("mkdir -p d/e && echo x > d/e/f && touch -d @1000000000 d"),
         shell("ls -A; ls -A /dev/shm"), ""},
        {"sysv_shared_memory", hostile({"ipc-leave", "shm"}), hostile({"ipc-look"}), IPC_GONE},
        {"sysv_message_queue", hostile({"ipc-leave", "msg"}), hostile({"ipc-look"}), IPC_GONE},
        {"sysv_semaphore", hostile({"ipc-leave", "sem"}), hostile({"ipc-look"}), IPC_GONE},
        {"posix_message_queue", hostile({"ipc-leave", "mq"}), hostile({"ipc-look"}), IPC_GONE},
    };
}

void PrintTo(const CarriedCase& c, std::ostream* out) { *out << c.name; }

class Carried : public Sandbox, public testing::WithParamInterface<CarriedCase> {};

TEST_P(Carried, NothingReachesTheNextInstance) {
    const CarriedCase& c = GetParam();
    const ChildResult first = run(c.first);
    EXPECT_EQ(first.end, ChildEnd::EXITED) << describe(first);
    EXPECT_EQ(first.out.find("refused"), std::string::npos) << describe(first);
    const ChildResult second = run(c.second);
    EXPECT_EQ(second.end, ChildEnd::EXITED) << describe(second);
    EXPECT_EQ(second.out, c.out) << describe(second);
}

INSTANTIATE_TEST_SUITE_P(Table, Carried, testing::ValuesIn(carried_cases()),
                         [](const testing::TestParamInfo<CarriedCase>& row) { return row.param.name; });

// A standard input that cannot be read whole (not a regular file, or not
// there) is an error of that instance alone, named in one line: a FIFO is
// not waited for, and the worker goes on with the next instance.
TEST_F(Sandbox, AnInputThatCannotBeReadIsThatInstancesError) {
    TempDir temp("/tmp");
    ASSERT_FALSE(temp.path.empty());
    const std::string& dir = temp.path;
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string message;
    } inputs[] = {
        {fifo, "cannot read " + fifo + ": not a regular file"},
        {dir, "cannot read " + dir + ": not a regular file"},
        {dir + "/missing", "cannot read " + dir + "/missing: No such file or directory"},
    };
    for (const auto& input : inputs) {
        ChildInvocation invocation = hostile({"processes"});
        invocation.stdin_mode = ChildStdin::REGULAR_FILE;
        invocation.stdin_file = input.path;
        const ChildResult r = run(invocation);
        EXPECT_EQ(r.end, ChildEnd::NOT_STARTED) << describe(r);
        EXPECT_EQ(r.message, input.message) << describe(r);
        expect_nothing_left();
    }
}

// A worker whose init is gone takes no further instance (a request or a
// result may be half written): each run on it says so, and the other
// worker goes on.
TEST_F(Sandbox, AWorkerThatIsGoneIsRetiredAndTheOthersGoOn) {
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &before);  // the write to the gone worker fails with EPIPE
    ASSERT_EQ(kill(pool_.workers[0].signalled, SIGKILL), 0);
    for (int i = 0; i < 2; ++i) {
        const ChildResult r = run(hostile({"processes"}), 0);
        EXPECT_EQ(r.end, ChildEnd::NOT_STARTED) << describe(r);
        EXPECT_EQ(r.message, "the sandbox worker is gone") << describe(r);
    }
    EXPECT_LT(pool_.workers[0].request_fd, 0);
    expect_nothing_left(1);
    sigaction(SIGPIPE, &before, nullptr);
}

TEST_F(Sandbox, InitIsNamedAndKeepsItsEnvironment) {
    const ChildResult r =
        run(shell("tr '\\0' '|' < /proc/1/cmdline; echo; cat /proc/1/comm;"
                  " cat /proc/1/environ > /dev/null 2>&1 && echo environ: readable"
                  " || echo environ: denied"));
    EXPECT_EQ(r.out, "factref-box-init|\nfactref-box\nenviron: denied\n") << describe(r);
}

// A signal to init whose siginfo claims to come from outside the box: the
// filter refuses it for every caller (as an ordinary user the program shares
// init's uid, so the kernel alone would deliver it; init would ignore it then,
// taking a control signal only with SI_USER from outside).
TEST_F(Sandbox, AForgedSignalToInitIsIgnored) {
    const ChildResult r = run(hostile({"forge-pid1"}));
    EXPECT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.out, "refused\nsurvived\n") << describe(r);
    expect_nothing_left();
}

// Only the system directories and the visible paths are there: not the
// rest of the host, nor the siblings of a visible directory.
TEST_F(Sandbox, ShowsNothingOfTheHostButTheAllowList) {
    std::string script;
    for (const char* path : {"/var", "/srv", "/opt", "/mnt", "/media", "/home", "/root", "/boot", "/sys",
                             "/work", "/run/user", "/var/tmp"}) {
        const std::string p = path;
        const bool on_the_way = std::string(HOSTILE_PATH).rfind(p + "/", 0) == 0 ||
                                std::string(NO_SHEBANG_PATH).rfind(p + "/", 0) == 0 ||
                                std::string(ASAN_CANDIDATE_PATH).rfind(p + "/", 0) == 0;
        if (!on_the_way) script += "[ -e " + p + " ] && echo " + p + " is there; ";
    }
    const std::string program_dir = dir_of(HOSTILE_PATH);
    const std::string parent = dir_of(program_dir);
    script += "ls -A " + parent + "; ls -A / | grep -v -E '^(bin|sbin|usr|etc|lib.*|dev|proc|tmp|run)$'";
    const ChildResult r = run(shell(script));
    // Of the visible directories' parents only the way to them is there.
    std::string expected = program_dir.substr(parent.size() + 1) + "\n";
    std::vector<std::string> tops;
    for (const std::string& path :
         {std::string(HOSTILE_PATH), std::string(NO_SHEBANG_PATH), std::string(ASAN_CANDIDATE_PATH)}) {
        if (path.empty() || path.rfind("/tmp/", 0) == 0) continue;
        const std::string top = path.substr(1, path.find('/', 1) - 1);
        if (std::find(tops.begin(), tops.end(), top) == tops.end()) tops.push_back(top);
    }
    std::sort(tops.begin(), tops.end());
    for (const std::string& top : tops) expected += top + "\n";
    EXPECT_EQ(r.out, expected) << describe(r);
}

// A file only its owner may read, outside every home: as an ordinary user
// the program has the caller's rights on the host, and the file must not be there.
TEST_F(Sandbox, ACallersPrivateFileOutsideTheHomesIsNotThere) {
    const std::string secret = "/var/tmp/factref-box-secret-" + std::to_string(getpid());
    const int fd = open(secret.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) GTEST_SKIP() << "cannot make " << secret << ": " << std::strerror(errno);
    EXPECT_EQ(write(fd, "teacher-secret\n", 15), 15);
    close(fd);
    const ChildResult r = run(shell("cat " + secret));
    unlink(secret.c_str());
    EXPECT_EQ(r.out, "") << describe(r);
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << describe(r);
}

// Keys cannot reach the next instance: the filter refuses add_key (and
// keyctl), so none is made, and none is found after.
TEST_F(Sandbox, KeysCannotBeMadeOrCarried) {
    const ChildResult first = run(hostile({"key-add"}));
    EXPECT_EQ(first.out, "refused\nrefused\n") << describe(first);
    EXPECT_EQ(first.refused_call, "add_key") << describe(first);
    const ChildResult second = run(hostile({"key-look"}));
    EXPECT_EQ(second.out, "session: gone\nuser: gone\n") << describe(second);
}

// The caller's session keyring is not the box's: a key in it is not found.
// (As root the program's uid is another, so it cannot read the key by its id
// either; an ordinary user's program shares the uid, and the system-call
// filter refuses keyctl.)
TEST_F(Sandbox, TheCallersKeysAreNotFound) {
    const char name[] = "factref-box-caller-secret";
    const long id = syscall(SYS_add_key, "user", name, "teacher-secret", 14, KEY_SPEC_SESSION_KEYRING);
    if (id <= 0) GTEST_SKIP() << "no keyring for the test: " << std::strerror(errno);
    const ChildResult r = run(hostile({"key-look", name, std::to_string(id)}));
    syscall(SYS_keyctl, KEYCTL_INVALIDATE, id);
    EXPECT_EQ(r.out.substr(0, r.out.find("read:")), "session: gone\nuser: gone\n") << describe(r);
    if (geteuid() == 0) {
        EXPECT_EQ(r.out, "session: gone\nuser: gone\nread: denied\n") << describe(r);
    }
}

// The host pid of the process whose command line holds marker, or -1.
pid_t pid_with(const std::string& marker) {
    DIR* proc = opendir("/proc");
    pid_t found = -1;
    while (proc != nullptr && found < 0) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr) break;
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        if (text.str().find(marker) != std::string::npos) found = std::atoi(entry->d_name);
    }
    if (proc != nullptr) closedir(proc);
    return found;
}

// Whether /proc/locks holds a lock of pid.
bool holds_locks(pid_t pid) {
    std::ifstream locks("/proc/locks");
    const std::string wanted = std::string(" ") += std::to_string(pid) += " ";
    std::string line;
    while (std::getline(locks, line))
        if (line.find(wanted) != std::string::npos) return true;
    return false;
}

// Two boxes at once share the host's /etc/passwd, but not its locks.
TEST_F(Sandbox, ALockOnASharedFileIsNotSeenFromAnotherBox) {
    const std::string marker = "lock-marker-" + std::to_string(getpid());
    ChildResult holder;
    ChildInvocation hold = hostile({"lock-hold", marker});
    std::thread a([&] { holder = run(hold, 0); });
    pid_t pid = -1;
    bool held = false;
    const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!held && std::chrono::steady_clock::now() < by) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (pid < 0) pid = pid_with(marker);
        held = pid > 0 && holds_locks(pid);
    }
    const ChildResult looker = run(hostile({"lock-look"}), 1);
    kill_worker_instances();
    a.join();
    ASSERT_TRUE(held) << "the holder never took its locks: " << describe(holder);
    EXPECT_EQ(holder.out, "held\n") << describe(holder);
    EXPECT_EQ(looker.out, "flock: free\nposix: free\nofd: free\n") << describe(looker);
    expect_nothing_left(0);
    expect_nothing_left(1);
}

// The program as a symbolic link to a file elsewhere, or by a path through
// "..": the visible paths the judge names (the path and its directory) show it.
TEST(ProgramPaths, ALinkAndAPathThroughDotDotRun) {
    TempDir dir("/tmp");
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(mkdir((dir.path + "/real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir.path + "/sub").c_str(), 0755), 0);
    dir.file("real/prog", "#!/bin/sh\necho ran\n", 0755);
    ASSERT_EQ(symlink("real/prog", (dir.path + "/link").c_str()), 0);
    for (const std::string& path : {dir.path + "/link", dir.path + "/sub/../real/prog"}) {
        ChildInvocation invocation = hostile({});
        invocation.path = path;
        invocation.argv = {"prog"};
        ChildResult r;
        std::string error;
        if (!run_alone({path, path.substr(0, path.rfind('/'))}, invocation, r, error))
            GTEST_SKIP() << "the system allows no sandbox here: " << error;
        EXPECT_EQ(r.end, ChildEnd::EXITED) << path << ": " << describe(r);
        EXPECT_EQ(r.out, "ran\n") << path << ": " << describe(r);
    }
}

// The judge itself, started in a directory with a link to factref: "./link"
// and "../DIR/link" pass.
TEST(ProgramPaths, TheJudgeRunsALinkedProgram) {
    TempDir dir("/tmp");
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(symlink(FACTREF_PATH, (dir.path + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((dir.path + "/sub").c_str(), 0755), 0);
    const std::string name = dir.path.substr(dir.path.rfind('/') + 1);
    for (const std::string& cd_and_path : {std::string(". ./link"), "sub ../../" + name + "/link"}) {
        const std::string where = cd_and_path.substr(0, cd_and_path.find(' '));
        const std::string program = cd_and_path.substr(cd_and_path.find(' ') + 1);
        ChildInvocation invocation;
        invocation.path = "/bin/sh";
        invocation.argv = {"sh",
                           "-c",
                           "cd \"$1\" && exec \"$2\" --sandbox=on --families=examples -- \"$3\"",
                           "sh",
                           dir.path + "/" + where,
                           JUDGE_PATH,
                           program};
        invocation.stdin_mode = ChildStdin::MEMORY;
        invocation.time_limit_seconds = 60;
        const ChildResult r = run_child(invocation);
        if (r.exit_status == 2 && r.err.find("no sandbox") != std::string::npos) GTEST_SKIP() << r.err;
        EXPECT_EQ(r.exit_status, 0) << program << ": " << r.out.substr(0, 2000) << r.err;
    }
}

// A #! script whose interpreter lies in a home: the interpreter's tree is shown.
TEST(ProgramPaths, AScriptWhoseInterpreterLivesInAHome) {
    const char* home_env = std::getenv("HOME");
    std::string home =
        home_env != nullptr && std::string(home_env).rfind("/tmp", 0) != 0 ? home_env : "/root";
    TempDir tools(home);
    if (tools.path.empty()) GTEST_SKIP() << "cannot make a directory in the home " << home;
    tools.file("interp", "#!/bin/sh\necho \"interpreted $1\"\n", 0755);
    TempDir dir("/tmp");
    ASSERT_FALSE(dir.path.empty());
    dir.file("script", "#!" + tools.path + "/interp\n", 0755);
    ChildInvocation invocation = hostile({});
    invocation.path = dir.path + "/script";
    invocation.argv = {"script"};
    ChildResult r;
    std::string error;
    if (!run_alone({invocation.path, dir.path}, invocation, r, error))
        GTEST_SKIP() << "the system allows no sandbox here: " << error;
    EXPECT_EQ(r.out, "interpreted " + invocation.path + "\n") << describe(r);
}

// A script run by "#!/usr/bin/env NAME" where NAME is a tool on PATH outside
// the system directories (as /opt/conda/bin/python): the tool's whole tree
// is shown, so it finds its own files beside its bin/.
TEST(ProgramPaths, AToolFoundOnPathBringsItsTree) {
    TempDir tree("/opt");
    if (tree.path.empty()) GTEST_SKIP() << "cannot make a directory in /opt: " << std::strerror(errno);
    chmod(tree.path.c_str(), 0755);
    ASSERT_EQ(mkdir((tree.path + "/bin").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree.path + "/share").c_str(), 0755), 0);
    tree.file("bin/factref-box-tool", "#!/bin/sh\ncat \"${0%/bin/*}/share/data\"\n", 0755);
    tree.file("share/data", "from the tree\n", 0644);
    TempDir dir("/tmp");
    ASSERT_FALSE(dir.path.empty());
    dir.file("script", "#!/usr/bin/env factref-box-tool\n", 0755);
    const std::string path_before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (tree.path + "/bin:" + path_before).c_str(), 1);
    ChildInvocation invocation = hostile({});
    invocation.path = dir.path + "/script";
    invocation.argv = {"script"};
    ChildResult r;
    std::string error;
    const bool ran = run_alone({invocation.path, dir.path}, invocation, r, error);
    setenv("PATH", path_before.c_str(), 1);
    if (!ran) GTEST_SKIP() << "the system allows no sandbox here: " << error;
    EXPECT_EQ(r.out, "from the tree\n") << describe(r);
}

// python3 of a version manager in the home, the first on this machine's PATH.
TEST(ProgramPaths, AVersionManagersShimRuns) {
    const std::string shim = "/root/.pyenv/shims/python3";
    if (access(shim.c_str(), R_OK | X_OK) != 0)
        GTEST_SKIP() << "no pyenv python3 here (" << shim << ": " << std::strerror(errno) << ")";
    ChildInvocation invocation = hostile({});
    invocation.path = shim;
    invocation.argv = {"python3", "-c", "print(6 * 7)"};
    ChildResult r;
    std::string error;
    if (!run_alone({shim, dir_of(shim)}, invocation, r, error))
        GTEST_SKIP() << "the system allows no sandbox here: " << error;
    EXPECT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.out, "42\n") << describe(r);
}

// The box's /dev is minimal, also when an argument names a device (the
// judge then makes /dev/stdin and /dev visible).
TEST(ProgramPaths, AnArgumentUnderDevShowsNoHostDevice) {
    ChildInvocation invocation = hostile({});
    invocation.path = "/bin/sh";
    invocation.argv = {"sh", "-c", "ls /dev | tr '\\n' ' '", "/dev/stdin"};
    ChildResult r;
    std::string error;
    if (!run_alone({"/dev/stdin", "/dev"}, invocation, r, error))
        GTEST_SKIP() << "the system allows no sandbox here: " << error;
    EXPECT_EQ(r.out, "fd full mqueue null random shm stderr stdin stdout urandom zero ") << describe(r);
}

// --visible shows a path; a missing one is one line and exit status 2.
TEST(ProgramPaths, VisibleShowsAPathAndAMissingOneIsAnError) {
    TempDir dir("/tmp");
    ASSERT_FALSE(dir.path.empty());
    dir.file("data", "shown\n", 0644);
    ChildInvocation invocation;
    invocation.path = JUDGE_PATH;
    invocation.stdin_mode = ChildStdin::MEMORY;
    invocation.time_limit_seconds = 60;
    invocation.argv = {"factref-judge", "--sandbox=on", "--visible=" + dir.path + "/missing", "--",
                       FACTREF_PATH};
    const ChildResult missing = run_child(invocation);
    if (missing.err.find("no sandbox") != std::string::npos) GTEST_SKIP() << missing.err;
    EXPECT_EQ(missing.exit_status, 2);
    EXPECT_EQ(missing.err, "factref-judge: cannot make " + dir.path +
                               "/missing visible in the sandbox: No such file or directory\n");
    invocation.argv = {"factref-judge",
                       "--sandbox=on",
                       "--families=examples",
                       "--count=1",
                       "--no-shrink",
                       "--visible=" + dir.path,
                       "--",
                       "/bin/cat",
                       dir.path + "/data"};
    const ChildResult shown = run_child(invocation);
    EXPECT_NE(shown.out.find("shown"), std::string::npos) << shown.out << shown.err;
}

#if defined(__linux__)
// A lone worker, and the programs it runs, share their caller's processor,
// and the caller gets its processors back when the workers stop.
TEST(LoneWorker, SharesTheCallersProcessorUntilItStops) {
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    SandboxSettings settings;
    settings.mode = SandboxMode::OFF;
    WorkerPool pool;
    SandboxState state;
    std::string error;
    ASSERT_TRUE(start_workers(1, settings, pool, state, error)) << error;
    cpu_set_t during;
    ASSERT_EQ(sched_getaffinity(0, sizeof during, &during), 0);
    EXPECT_EQ(CPU_COUNT(&during), 1);
    ChildInvocation invocation = hostile({});
    invocation.path = "/bin/sh";
    invocation.argv = {"sh", "-c", "grep Cpus_allowed_list /proc/self/status"};
    const ChildResult r = run_on_worker(pool, 0, invocation);
    EXPECT_EQ(r.end, ChildEnd::EXITED) << describe(r);
    EXPECT_EQ(r.out, "Cpus_allowed_list:\t" + std::to_string(sched_getcpu()) + "\n") << describe(r);
    stop_workers(pool);
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
}
#endif

#if defined(__linux__)
// --cpus=2: each of two workers runs its programs on two processors of its
// own, with or without the sandbox.
TEST(Cpus, EachWorkerRunsOnProcessorsOfItsOwn) {
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    if (CPU_COUNT(&mask) < 4) GTEST_SKIP() << "fewer than 4 processors here";
    for (SandboxMode mode : {SandboxMode::OFF, SandboxMode::ON}) {
        SandboxSettings settings;
        settings.mode = mode;
        settings.cpus = 2;
        WorkerPool pool;
        SandboxState state;
        std::string error;
        if (!start_workers(2, settings, pool, state, error)) {
            EXPECT_EQ(mode, SandboxMode::ON) << error;
            continue;
        }
        ChildInvocation invocation = hostile({});
        invocation.path = "/bin/sh";
        invocation.argv = {"sh", "-c", "grep Cpus_allowed_list /proc/self/status; nproc"};
        const ChildResult first = run_on_worker(pool, 0, invocation);
        const ChildResult second = run_on_worker(pool, 1, invocation);
        stop_workers(pool);
        ASSERT_GE(first.out.size(), 2u) << describe(first);
        ASSERT_GE(second.out.size(), 2u) << describe(second);
        EXPECT_EQ(first.out.substr(first.out.size() - 2), "2\n") << describe(first);
        EXPECT_EQ(second.out.substr(second.out.size() - 2), "2\n") << describe(second);
        EXPECT_NE(first.out, second.out) << "the same processors: " << first.out;
    }
}
#endif

// ---------------------------------------------------------------------------
// The messages: a malformed one is refused, never believed or grown into memory.

TEST(Wire, MalformedResultsAreRefused) {
    ChildResult result;
    result.end = ChildEnd::EXITED;
    result.out = "output";
    const std::string good = encode_result(result);
    ChildResult decoded;
    ASSERT_TRUE(decode_result(good, decoded));
    EXPECT_EQ(decoded.out, "output");
    // Tries every proper prefix, from the empty string to one byte short, so the message is cut at
    // each field boundary and inside each field.
    for (std::size_t cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(decode_result(good.substr(0, cut), decoded));
    // A complete message with one byte too many is refused as well: the decoder must use up the
    // input exactly.
    EXPECT_FALSE(decode_result(good + "x", decoded));
    std::string bad_end = good;
    // Overwrites the first byte with a value that must not pass as a ChildEnd, while the length
    // stays right.
    bad_end[0] = 99;
    EXPECT_FALSE(decode_result(bad_end, decoded));
    EXPECT_FALSE(decode_result("garbage!", decoded));
}

TEST(Wire, AnOverlongMessageIsNotRead) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Announces a body of 2^60 bytes where at most 2^20 are allowed. No body follows and the write
    // end stays open, so a reader that went on past the length would block; the refusal must rest
    // on the length alone.
    const std::uint64_t huge = std::uint64_t{1} << 60;
    ASSERT_EQ(write(ends[1], &huge, sizeof huge), static_cast<ssize_t>(sizeof huge));
    std::string message;
    EXPECT_FALSE(receive_message(ends[0], message, 1 << 20));
    EXPECT_TRUE(message.empty());
    close(ends[0]);
    close(ends[1]);
}

// ---------------------------------------------------------------------------
// A program the judge cannot run: one line naming the cause, exit status 2,
// nothing left in its TMPDIR.

struct BadProgram {
    const char* name;
    std::string path;
    std::string message;  // after "factref-judge: "
};

TEST(BadProgram, OneLineNamesTheCause) {
    char pattern[] = "/tmp/factref-sandbox-bad.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string tmpdir = pattern;
    const std::string plain = tmpdir + "/not-executable";
    std::ofstream(plain) << "echo hi\n";
    // Without the execute bit the file must be refused, although a shell could read its content as
    // a script.
    chmod(plain.c_str(), 0644);
    const std::string missing = dir_of(HOSTILE_PATH) + "/no-such-program";
    const BadProgram cases[] = {
        {"missing", missing, "cannot start '" + missing + "': No such file or directory"},
        {"not executable", plain, "cannot start '" + plain + "': not an executable file"},
        {"script without #!", NO_SHEBANG_PATH,
         std::string("cannot start '") + NO_SHEBANG_PATH + "': Exec format error"},
    };
    for (const BadProgram& c : cases) {
        ChildInvocation invocation;
        invocation.path = JUDGE_PATH;
        invocation.argv = {"factref-judge", "--families=examples", "--", c.path};
        invocation.stdin_mode = ChildStdin::MEMORY;
        invocation.time_limit_seconds = 60;
        // Set only around this call, so the judge uses the directory that is checked at the end
        // and later tests do not inherit it.
        setenv("TMPDIR", tmpdir.c_str(), 1);
        const ChildResult r = run_child(invocation);
        unsetenv("TMPDIR");
        EXPECT_EQ(r.end, ChildEnd::EXITED) << c.name;
        EXPECT_EQ(r.exit_status, 2) << c.name;
        // Compares all of stderr, so a second line or a missing newline fails too.
        EXPECT_EQ(r.err, "factref-judge: " + c.message + "\n") << c.name;
    }
    // The test's own file goes first; rmdir removes only empty directories, so its success proves
    // that the judge left nothing.
    unlink(plain.c_str());
    EXPECT_EQ(rmdir(tmpdir.c_str()), 0) << "the judge left files in its TMPDIR";
}

// Where user namespaces are forbidden (here: none may be made inside a user
// namespace of the test's own), --sandbox=on is an error and auto says so.
TEST(NoSandbox, OnIsAnErrorAndAutoSaysSo) {
    const char* unshare = "/usr/bin/unshare";
    if (access(unshare, X_OK) != 0) GTEST_SKIP() << "no " << unshare << " to forbid user namespaces with";
    // Runs the judge in a new user namespace where the limit on further ones is 0. unshare -Ur
    // maps the caller to root there, which is what permits the write to the setting. The second
    // "sh" becomes $0, so "$@" starts at JUDGE_PATH and exec replaces the shell with the judge.
    // Status 77 says that the write failed, which sets it apart from the judge's own statuses.
    auto judge = [&](const std::string& mode) {
        ChildInvocation invocation;
        invocation.path = unshare;
        invocation.argv = {"unshare",
                           "-Ur",
                           "sh",
                           "-c",
                           "echo 0 > /proc/sys/user/max_user_namespaces || exit 77; exec \"$@\"",
                           "sh",
                           JUDGE_PATH,
                           "--sandbox=" + mode,
                           "--families=examples",
                           "--",
                           FACTREF_PATH};
        invocation.stdin_mode = ChildStdin::MEMORY;
        invocation.time_limit_seconds = 60;
        return run_child(invocation);
    };
    const ChildResult on = judge("on");
    if (on.end == ChildEnd::EXITED && on.exit_status == 77)
        GTEST_SKIP() << "cannot forbid user namespaces here";
    // Here unshare itself failed and named itself in its message, so the judge did not run and
    // there is nothing to test.
    if (on.end == ChildEnd::EXITED && on.exit_status == 1 && on.err.find("unshare") != std::string::npos)
        GTEST_SKIP() << "no user namespace for the test itself: " << on.err;
    // The kernel answers with ENOSPC when this limit is reached, hence the odd "No space left on
    // device".
    const std::string reason =
        "user namespaces are not available (No space left on device: user.max_user_namespaces)";
    EXPECT_EQ(on.exit_status, 2) << on.err;
    EXPECT_EQ(on.err, "factref-judge: no sandbox: " + reason + "\n");
    EXPECT_EQ(on.out, "");
    const ChildResult automatic = judge("auto");
    EXPECT_EQ(automatic.exit_status, 0) << automatic.err;
    // Checks just the start of the output, because the normal report follows the warning. Unlike
    // "on", "auto" goes on and ends with 0.
    EXPECT_EQ(automatic.out.rfind("no sandbox: " + reason + "; the program runs with your rights\n", 0), 0u)
        << automatic.out;
}

// ---------------------------------------------------------------------------
// The judge killed with SIGKILL in the middle of a run: nothing stays.

// The host processes whose command line holds marker.
int processes_with(const std::string& marker) {
    int count = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    while (const dirent* entry = readdir(proc)) {
        // Process directories are named by their number, which does not start with 0; this passes
        // over entries such as "self" and "meminfo".
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        // A process may end between readdir and this open; the text is then empty and counts as no
        // match. The arguments are separated by zero bytes, which std::string keeps, so marker is
        // found in whichever argument holds it.
        std::ifstream file(std::string("/proc/") + entry->d_name + "/cmdline", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        // Adds 0 or 1, so a process counts once however often marker occurs in its command line.
        count += text.str().find(marker) != std::string::npos;
    }
    closedir(proc);
    return count;
}

TEST(KilledJudge, LeavesNoProcessAndNoFile) {
    char pattern[] = "/tmp/factref-sandbox-killed.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string tmpdir = pattern;
    const std::string marker = "marker-" + std::to_string(getpid());
    const pid_t judge = fork();
    ASSERT_GE(judge, 0);
    if (judge == 0) {
        setenv("TMPDIR", tmpdir.c_str(), 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        execl(JUDGE_PATH, "factref-judge", "--sandbox=on", "-j", "3", "--timeout=60", "--families=examples",
              "--", HOSTILE_PATH, "ignore-sigterm", marker.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int seen = 0;
    int status = 0;
    bool judge_ended = false;
    // Bounded by time, generously: under a loaded machine starting three
    // sandboxes can take seconds.
    const auto started_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < started_by && seen < 6 && !judge_ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = processes_with(marker);
        judge_ended = waitpid(judge, &status, WNOHANG) == judge;
    }
    if (judge_ended) {
        rmdir(tmpdir.c_str());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
            GTEST_SKIP() << "the system allows no sandbox here";
        FAIL() << "the judge ended by itself";
    }
    EXPECT_GE(seen, 6) << "three candidates with a child each";
    kill(judge, SIGKILL);
    waitpid(judge, &status, 0);
    int left = seen;
    const auto ended_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < ended_by && left > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = processes_with(marker);
    }
    EXPECT_EQ(left, 0);
    EXPECT_EQ(rmdir(tmpdir.c_str()), 0) << "the judge left files in its TMPDIR";
    // Its cgroups are gone once a later run has started (it removes empty
    // leftovers whose owner is gone). Its workers' launchers and inits end by
    // their parent's death, a moment after the candidates: the test waits
    // until the cgroups are empty, as a later run would find them.
    const std::string prefix = "factref-judge." + std::to_string(judge) + ".";
    auto leftover_tasks = [&prefix] {
        std::size_t tasks = 0;
        for (const std::string& parent : accounting_parents()) {
            DIR* dir = opendir(parent.c_str());
            if (dir == nullptr) continue;
            while (const dirent* entry = readdir(dir)) {
                if (std::string(entry->d_name).rfind(prefix, 0) != 0) continue;
                std::ifstream procs(parent + "/" + entry->d_name + "/cgroup.procs");
                std::string line;
                while (std::getline(procs, line)) ++tasks;
            }
            closedir(dir);
        }
        return tasks;
    };
    const auto emptied_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < emptied_by && leftover_tasks() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SandboxSettings settings;
    settings.mode = SandboxMode::ON;
    WorkerPool pool;
    SandboxState state;
    std::string error;
    if (start_workers(1, settings, pool, state, error)) stop_workers(pool);
    for (const std::string& parent : accounting_parents()) {
        DIR* dir = opendir(parent.c_str());
        if (dir == nullptr) continue;
        while (const dirent* entry = readdir(dir))
            EXPECT_NE(std::string(entry->d_name).rfind(prefix, 0), 0u) << parent << "/" << entry->d_name;
        closedir(dir);
    }
}

}  // namespace
