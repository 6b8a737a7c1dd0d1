// factref-judge as a process: its command line, its verdicts on faulty
// candidate programs, and that it leaves no child behind.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "judge/utf8.hpp"
#include "proc/child.hpp"
#include "tests/judge/judge_run.hpp"

namespace {

// mkdtemp creates the directory, so two calls with the same word never get the same one: "pids"
// without TMPDIR gives /tmp/judge-test-pids. and six characters of its choosing. TMPDIR is read at
// each call, which matters to tests that change it: they call this first. The caller removes the
// directory, and has to empty it before rmdir.
std::string temp_dir(const char* what) {
    std::string pattern = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                          "/judge-test-" + what + ".XXXXXX";
    // mkdtemp overwrites the six X in place and needs a terminating NUL, so the pattern is copied
    // into a writable buffer instead of passing c_str().
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    EXPECT_NE(mkdtemp(name.data()), nullptr);
    return name.data();
}

// Names come in readdir's order, which is unspecified, so callers compare counts or look names up.
// Entries starting with a dot are skipped, which drops "." and ".." but also hidden files. A
// directory that cannot be opened gives an empty list, the same answer as an empty directory.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* handle = opendir(dir.c_str())) {
        while (dirent* entry = readdir(handle)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        closedir(handle);
    }
    return names;
}

// Read in binary mode, so the size of the result is the size of the file in bytes; several tests
// compare it with the byte count the judge prints. A file that cannot be opened reads as an empty
// string, so "" alone does not show that a file exists.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Whether the process (the leader of its own group) ends within 10 s; if
// not, its group is killed. Either way it is reaped into status.
bool ends_within_10_s(pid_t leader, int& status) {
    // 1000 tries of 10 ms make the 10 s. With WNOHANG, waitpid answers 0 while the process still
    // runs and its pid once it has ended, and that successful call also reaps it, so no caller may
    // wait for the same pid again.
    for (int tries = 0; tries < 1000; ++tries) {
        if (waitpid(leader, &status, WNOHANG) == leader) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The negative pid addresses the whole process group, which is why callers put the child into
    // a group of its own with setpgid before they get here. The blocking waitpid that follows
    // returns soon, since SIGKILL cannot be caught.
    kill(-leader, SIGKILL);
    waitpid(leader, &status, 0);
    return false;
}

// Every process that recorded its pid in dir has ended (a grandchild whose
// parent died is reaped by init, which may take a moment).
void expect_no_process_left(const std::string& dir) {
    // The file names are the pids, as record_pid in the candidate writes them. The list is taken
    // once, so call this only after the judge has ended and no new candidate can start.
    std::vector<std::string> pids = files_in(dir);
    for (const std::string& name : pids) {
        pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        bool gone = false;
        for (int tries = 0; tries < 200 && !gone; ++tries) {
            // Signal 0 delivers nothing and only asks whether the pid exists. Only ESRCH counts as
            // gone: EPERM would mean that a process is there, and a zombie still exists until its
            // parent or init reaps it. Hence the retries, 200 of 10 ms, so at most about 2 s for
            // each pid.
            gone = kill(pid, 0) != 0 && errno == ESRCH;
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(gone) << "process " << pid << " of the candidate is still there";
        // The pid files go one by one because the rmdir below removes only an empty directory.
        unlink((dir + "/" + name).c_str());
    }
    rmdir(dir.c_str());
}

// Builds the judge's argument list: its own options, "--", the program, then the program's flags.
// {"--replay=examples:8"} with {"--remainder-separator"} becomes --replay=examples:8 --
// CANDIDATE_PATH --remainder-separator. An option meant for the judge must be in args before the
// call, since what follows the program goes to the program. args is a copy, so the caller's list
// stays as it was.
std::vector<std::string> with_candidate(std::vector<std::string> args, const std::vector<std::string>& flags,
                                        const char* program = CANDIDATE_PATH) {
    args.push_back("--");
    args.push_back(program);
    args.insert(args.end(), flags.begin(), flags.end());
    return args;
}

// ---------------------------------------------------------------------------
// Faulty candidates: each must be caught with its verdict.

struct CandidateCase {
    // Also the last part of the test's name, through the lambda of INSTANTIATE_TEST_SUITE_P, so it
    // must be unique in the table and hold only letters, digits and underscores.
    const char* name;
    // Options before "--". The test adds --sandbox=off itself, so it is not repeated in the table.
    std::vector<std::string> judge_args;
    std::vector<std::string> flags;
    // Plain text, escaped before it goes into a pattern. It may stop early where the rest varies,
    // as long as a blank, a line feed, "(" or the end of the output follows: "time limit
    // (wall-clock backstop 1 s;" leaves out the CPU time measured.
    const char* verdict;                   // the verdict line after "FAIL family:seed: "
    // Counts tokens, or lines where the judge shrinks by lines, and includes the closing 0 when
    // the failure needs one.
    int shrunk_items;                      // the items of the shrunk input; 0: no shrinking expected
    bool records_pids;                     // the candidate leaves processes to look for
    bool saves_input = false;              // the input is too long to show: it is saved to a file
    const char* program = CANDIDATE_PATH;  // empty: this build has none (a skip)
    // Unlike verdict this is a regular expression and is used unescaped, so literal parentheses
    // need a backslash. Null means that the hint is not checked, not that there must be none.
    const char* hint = nullptr;            // a pattern of the hint line
};

// The shrunk sizes follow from the candidate's code. A header for 0 shows on "0" alone: 1. A wrong
// remainder needs a number and the closing 0: 2. Reading after the 0 shows once something follows
// it: 2. stop_early returns 0 after two answers, which is right for "a b 0", so only a third
// number exposes it: three numbers and the 0 make 4. A malformed input fails on its bad token
// alone: 1. Rows that end in a limit expect no shrinking.
const CandidateCase CANDIDATE_CASES[] = {
    {"remainder_separator",
     {"--families=hard", "--count=8"},
     {"--remainder-separator"},
     "wrong output",
     2,
     false},
    {"remainder_missed", {"--families=hard", "--count=8"}, {"--remainder-missed"}, "wrong output", 2, false},
    {"power_one", {"--families=hard", "--count=8"}, {"--power-one"}, "wrong output", 2, false},
    {"header_for_zero", {"--families=examples"}, {"--header-for-zero"}, "wrong output", 1, false},
    {"no_error_message",
     {"--families=malformed", "--count=6"},
     {"--no-error-message"},
     "wrong standard error",
     1,
     false},
    {"error_on_stdout",
     {"--families=malformed", "--count=6"},
     {"--error-on-stdout"},
     "wrong output",
     1,
     false},
    {"status_zero_on_error",
     {"--families=malformed", "--count=6"},
     {"--status-zero-on-error"},
     "wrong status: expected 100, got 0",
     1,
     false},
    {"read_after_zero", {"--families=edge"}, {"--read-after-zero"}, "wrong output", 2, false},
    {"stop_early", {"--families=hard", "--count=8"}, {"--stop-early"}, "wrong output", 4, false},
    {"crash", {"--families=hard", "--count=8"}, {"--crash"}, "crash with SIGSEGV", 2, true},
    {"hang",
     {"--families=examples", "--timeout=1"},
     {"--hang"},
     "time limit (wall-clock backstop 1 s;",
     0,
     true},
    {"allocate", {"--families=examples", "--memory=128", "-j", "2"}, {"--allocate"}, "memory limit", 0, true},
    {"spew", {"--families=examples"}, {"--spew"}, "output limit", 0, true},
    {"slow_on_volume",
     {"--families=volume", "--count=1", "--time-limit=1"},
     {"--slow"},
     "time limit (CPU 1 s)",
     0,
     false,
     true},
    {"big_strip_zeros",
     {"--big", "--families=zeros", "--count=6"},
     {"-big", "--strip-zeros"},
     "wrong output",
     2,
     false},
    // CPU time against the wall-clock backstop: a loop is stopped at its CPU
    // limit, a sleeper by the backstop.
    {"cpu_loop", {"--replay=examples:0", "--time-limit=1"}, {"--loop"}, "time limit (CPU 1 s)", 0, false},
    {"sleeper",
     {"--replay=examples:0", "--time-limit=1", "--timeout=1.5"},
     {"--sleep=100"},
     "time limit (wall-clock backstop 1.5 s; it used 0.00 s of CPU: it waited rather than computed)",
     0,
     false},
    {"stderr_spew", {"--replay=examples:0"}, {"--spew-stderr"}, "output limit", 0, false},
    // A shell script whose program died: exit status 139 names the signal.
    {"wrapper_exit_139",
     {"--families=hard", "--count=8"},
     {CANDIDATE_PATH, "--crash"},
     "crash with SIGSEGV (exit status 139 = 128 + 11: how a shell reports that its program died)",
     2,
     false,
     false,
     WRAPPER_PATH},
    // A sanitizer's report on standard error gets a hint line. The sanitizer
    // runtime does not start under an address-space limit: --memory=0.
    {"asan_report",
     {"--families=hard", "--count=8", "--memory=0"},
     {"--overflow"},
     "wrong output",
     2,
     false,
     false,
     ASAN_CANDIDATE_PATH,
     "standard error holds a sanitizer's report: ==[0-9]+==ERROR: AddressSanitizer: heap-buffer-overflow"},
    {"allocation_before_reading",
     {"--replay=examples:2", "--memory=128"},
     {"--allocate"},
     "memory limit",
     0,
     false,
     false,
     CANDIDATE_PATH,
     "it ended before reading any of its input \\(from standard input\\)"},
    // A large-number line longer than 100 digits is taken: the hint says why the reference stops there.
    {"big_long_lines",
     {"--big", "--families=range", "--count=3"},
     {"-big", "--long-lines"},
     "wrong output",
     1,
     false,
     false,
     CANDIDATE_PATH,
     "line 1 of the input: this line has 1[0-9]{2} characters; a number has at most 100 digits\n"},
};

// In the replacement "$&" stands for the matched character and the backslash before it is literal,
// so "time limit (CPU 1 s)" becomes "time limit \(CPU 1 s\)". Without this the parentheses of a
// verdict would form a group and match nothing of the report's own parentheses.
std::string regex_escaped(const std::string& text) {
    return std::regex_replace(text, std::regex("[()^$.*+?\\[\\]{}|\\\\]"), "\\$&");
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CandidateCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const CandidateCase& c, std::ostream* os) { *os << c.name; }

// The instantiation names its suite Faults/Candidate. The plain TEST(Candidate, ...) cases below
// derive from testing::Test and form a separate suite called Candidate, so the two kinds do not
// clash.
class Candidate : public testing::TestWithParam<CandidateCase> {};

// Runs the judge once on one row of the table and reads everything from that run: first what it
// left on disk, then its exit, then the verdict, the shrunk input, the hint and the table in its
// report, and last the candidate's processes. Most checks are EXPECTs, so one failing case shows
// all that is wrong with the report at once.
TEST_P(Candidate, IsCaughtWithItsVerdict) {
    const CandidateCase& c = GetParam();
    if (*c.program == '\0') GTEST_SKIP() << "this build has no such candidate (no sanitizer runtime)";
#if defined(__APPLE__)
    // macOS does not enforce RLIMIT_AS: the allocation would grow until the time limit.
    if (std::string(c.name) == "allocate") GTEST_SKIP() << "macOS does not enforce the address-space limit";
#endif
    // Three directories keep the traces apart: pid_dir collects the candidate's pid files,
    // work_dir is the judge's current directory and must stay empty, and tmp_dir becomes its
    // TMPDIR.
    std::string pid_dir = temp_dir("pids");
    std::string work_dir = temp_dir("work");
    // The judge inherits this variable and its candidates inherit it in turn. It is unset right
    // after the run, because the other tests share this process and their candidates would go on
    // writing pid files.
    setenv("CANDIDATE_PID_DIR", pid_dir.c_str(), 1);
    // The candidates record their processes in pid_dir: outside a sandbox (tests/sandbox checks inside).
    std::vector<std::string> args = c.judge_args;
    args.push_back("--sandbox=off");
    // A long input is saved in a directory of the run's own under TMPDIR,
    // under the name the report gives; nothing goes into the judge's directory.
    std::string tmp_dir = temp_dir("tmp");
    // Copied into a string, because the pointer from getenv may become invalid when setenv changes
    // the variable. An empty copy stands for "was not set" when the value is put back.
    std::string tmp_before = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    // Set only after the last temp_dir call, so the test's own directories lie outside tmp_dir and
    // do not count among the entries checked below.
    setenv("TMPDIR", tmp_dir.c_str(), 1);
    JudgeRun run = run_judge(with_candidate(args, c.flags, c.program), work_dir);
    if (tmp_before.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", tmp_before.c_str(), 1);
    unsetenv("CANDIDATE_PID_DIR");
    // The matches are iterators into run.out, so run has to stay alive and unchanged as long as
    // saved is used. Group 1 is the path and group 2 the byte count.
    std::smatch saved;
    bool was_saved = std::regex_search(run.out, saved,
                                       std::regex("\n  input:    saved in ([^ ]+) \\(([0-9]+) bytes\\)\n"));
    EXPECT_EQ(was_saved, c.saves_input) << run.out;
    std::vector<std::string> run_dirs = files_in(tmp_dir);
    // The directory for saved inputs is made only when there is something to save: one entry for a
    // case such as slow_on_volume, none for the others.
    EXPECT_EQ(run_dirs.size(), c.saves_input ? 1u : 0u);
    // Both conditions guard what follows: saved[1] and saved[2] mean something only after a match,
    // and run_dirs[0] exists only if there is an entry. A mismatch has already been reported by
    // the two checks above.
    if (was_saved && run_dirs.size() == 1) {
        std::string run_dir = tmp_dir + "/" + run_dirs[0];
        EXPECT_TRUE(std::regex_match(run_dirs[0], std::regex("factref-judge-inputs-[0-9]{8}-[0-9]{6}-.{6}")))
            << run_dirs[0];
        // rfind with position 0 can match only at the start, so this is a test for a prefix; the
        // same form is used throughout the file. The path must lead into the very directory found
        // on disk.
        EXPECT_EQ(saved[1].str().rfind(run_dir + "/factref-judge-", 0), 0u) << saved[1];
        // The count printed in the report must be the size of the file, so an input cut short on
        // its way to the disk would show here.
        EXPECT_EQ(std::to_string(read_file(saved[1].str()).size()), saved[2].str());
        for (const std::string& name : files_in(run_dir)) unlink((run_dir + "/" + name).c_str());
        rmdir(run_dir.c_str());
    }
    rmdir(tmp_dir.c_str());
    EXPECT_TRUE(files_in(work_dir).empty());
    // The check above does not end the test, so whatever was found is still removed; otherwise
    // rmdir would fail and leave the directory behind.
    for (const std::string& name : files_in(work_dir)) unlink((work_dir + "/" + name).c_str());
    rmdir(work_dir.c_str());
    // An ASSERT, since the report of a judge that was killed or timed out says nothing about the
    // verdict. work_dir and tmp_dir are already removed at this point.
    ASSERT_EQ(run.end, ChildEnd::EXITED) << run.out;
    // Status 1 means that the run took place and an instance failed. A usage error or a program
    // that cannot start gives 2, so a mistake in the table's options does not pass for a caught
    // fault.
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    // The verdict must start right after "FAIL family:seed: " on a line of its own. The closing
    // group accepts a blank, a line feed, "(" or the end, so "wrong output" would not match a line
    // that went on as "wrong outputs".
    std::regex fail_line("(^|\n)FAIL [a-z]+:[0-9]+: " + regex_escaped(c.verdict) + "([ \n(]|$)");
    EXPECT_TRUE(std::regex_search(run.out, fail_line)) << run.out;
    if (c.shrunk_items > 0) {
        // For a row with shrunk_items 2 this accepts, for instance, "shrunk from 9 tokens to 2;".
        // The original size is left open because it depends on the instance that failed; only the
        // size reached is fixed.
        std::regex shrunk("\n  input:    \"[^\n]*\"  \\(shrunk from [0-9]+ (tokens?|lines?) to " +
                          std::to_string(c.shrunk_items) + "; --no-shrink shows the whole instance\\)\n");
        EXPECT_TRUE(std::regex_search(run.out, shrunk)) << run.out;
    }
    if (c.hint != nullptr) {
        EXPECT_TRUE(std::regex_search(run.out, std::regex(std::string("\n  hint:     ") + c.hint)))
            << run.out;
    }
    EXPECT_TRUE(run.out.find("\nfamily     instances  passed  failed") != std::string::npos) << run.out;
    if (c.records_pids) {
        // Without this, expect_no_process_left would pass on an empty directory and prove nothing.
        // The rows that set records_pids are those whose candidate crashes, hangs or is stopped at
        // a limit.
        EXPECT_FALSE(files_in(pid_dir).empty());
    }
    expect_no_process_left(pid_dir);
}

// The lambda replaces the running index by the row's name, so a case can be picked as
// Faults/Candidate.IsCaughtWithItsVerdict/crash and keeps that name when rows are added before it.
INSTANTIATE_TEST_SUITE_P(Faults, Candidate, testing::ValuesIn(CANDIDATE_CASES),
                         [](const testing::TestParamInfo<CandidateCase>& param) { return param.param.name; });

// The total is fixed by the families: 16 examples and 123 edge instances do not depend on --count,
// hard and malformed give 20 each, and 16 + 123 + 20 + 20 = 179. A new edge instance changes this
// number and the one in --list.
TEST(Candidate, CorrectOnePassesEveryFamily) {
    JudgeRun run = run_judge(with_candidate({"--families=examples,edge,hard,malformed", "--count=20"}, {}));
    EXPECT_EQ(run.status, 0) << run.out;
    // The table's header at position 0 means that no FAIL block was printed before it.
    EXPECT_EQ(run.out.rfind("family     instances  passed  failed  program s  factref s  failures\n", 0), 0u);
    EXPECT_TRUE(run.out.find("all 179 instances passed\n") != std::string::npos) << run.out;
}

// Three runs mark out what --ignore-stderr covers: a missing message passes, the message on the
// wrong stream still fails because standard output differs, and a flood on standard error does no
// harm.
TEST(Candidate, MissingMessagePassesWhenStandardErrorIsIgnored) {
    JudgeRun run = run_judge(
        with_candidate({"--families=malformed", "--count=6", "--ignore-stderr"}, {"--no-error-message"}));
    EXPECT_EQ(run.status, 0) << run.out;
    JudgeRun on_stdout = run_judge(
        with_candidate({"--families=malformed", "--count=6", "--ignore-stderr"}, {"--error-on-stdout"}));
    EXPECT_EQ(on_stdout.status, 1) << on_stdout.out;  // standard output is always compared
    // Standard error is drained, not counted toward the output limit.
    JudgeRun spew = run_judge(with_candidate({"--replay=examples:0", "--ignore-stderr"}, {"--spew-stderr"}));
    // The candidate writes 128 blocks of 64 KiB, 8 MiB in all, and then answers rightly. The row
    // stderr_spew of the table above runs the same candidate without --ignore-stderr and expects
    // "output limit".
    EXPECT_EQ(spew.status, 0) << spew.out;
}

// The same sum for the large variant: 7 examples, 82 edge instances and 5 from each of long,
// remainder, zeros and malformed make 7 + 82 + 20 = 109. The flag -big after the program is the
// candidate's own; --big before it is the judge's.
TEST(Candidate, CorrectOnePassesEveryLargeFamily) {
    JudgeRun run = run_judge(with_candidate(
        {"--big", "--families=examples,edge,long,remainder,zeros,malformed", "--count=5"}, {"-big"}));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(run.out.find("all 109 instances passed\n") != std::string::npos) << run.out;
}

// The whole report of one failure, byte for byte.
TEST(Report, ShowsFirstDifferingLineWithCaret) {
    // 2000006 = 2 x 1000003. The candidate writes "2" and is left with 1000003. It stops at the
    // prime 1009, whose square 1018081 is larger, and prints the rest as "1 x 1000003". The
    // expected line has that glued to the 2, giving "21 x 1000003"; the flag puts " x " between
    // them.
    JudgeRun run = run_judge(with_candidate({"--replay=examples:8"}, {"--remainder-separator"}));
    EXPECT_EQ(run.status, 1);
    std::string report = std::string("FAIL examples:8: wrong output\n") +
                         "  instance: 2000006: the remainder glued to the factor, 21 x 1000003\n"
                         "  input:    \"2000006\\n0\\n\"\n"
                         "  replay:   factref-judge --replay=examples:8 -- " +
                         CANDIDATE_PATH + " --remainder-separator\n";
    // The part before the measured figures is the same on each run, so it is compared as text,
    // with ASSERT because the rest is cut off by its length.
    ASSERT_EQ(run.out.substr(0, report.size()), report) << run.out;
    std::smatch measured;
    std::string rest = run.out.substr(report.size());
    // CPU time, wall time and peak memory differ from run to run, so this one line is matched by
    // its form and then removed. That leaves the text after it free for an exact comparison again.
    ASSERT_TRUE(
        std::regex_search(rest, measured,
                          std::regex("^  measured: CPU [0-9]+\\.[0-9]{2} s of 2 s, wall [0-9]+\\.[0-9]{2} "
                                     "s, peak memory [0-9.]+ (KiB|MiB)\n")))
        << rest;
    // measured holds iterators into rest, so its length is taken before rest gets its new value,
    // and measured must not be used after this line.
    rest = rest.substr(static_cast<std::size_t>(measured.length()));
    // The caret stands under the first character that differs. "      actual:   " takes 16 columns
    // and the "2" agrees in both lines, so 17 blanks come before the caret. The text ends after
    // the failed count, since the two columns of seconds that follow vary.
    std::string differences = std::string("    line 2 of standard output:\n") +
                              "      expected: 21 x 1000003\n"
                              "      actual:   2 x 1 x 1000003\n"
                              "                 ^\n"
                              "\nfamily     instances  passed  failed  program s  factref s  failures\n"
                              "examples           1       0       1";
    EXPECT_EQ(rest.substr(0, differences.size()), differences);
    EXPECT_NE(run.out.find("  1 wrong output\nlargest: CPU "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n1 of 1 instances failed\n"), std::string::npos) << run.out;
}

// What a program wrote is shown as it wrote it: a trailing blank shows.
TEST(Report, TrailingBlankIsVisible) {
    // The candidate's header ends in "je: " with a blank, which would be invisible at the end of a
    // line. The report puts U+2420, the symbol for space, in its place, written here as its three
    // UTF-8 bytes, with the caret below it.
    JudgeRun run = run_judge(with_candidate({"--replay=examples:8"}, {"--trailing-blank"}));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("    line 1 of standard output:\n"
                           "      expected: Prvociselny rozklad cisla 2000006 je:\n"
                           "      actual:   Prvociselny rozklad cisla 2000006 je:\xe2\x90\xa0\n"
                           "                                                     ^\n"),
              std::string::npos)
        << run.out;
}

// Nothing a program writes reaches the terminal raw: a "sanitizer's report"
// that clears the screen and draws a closing line of its own, and output of
// quotes, control characters and bytes that are not UTF-8, come out escaped.
TEST(Report, ProgramBytesNeverReachTheTerminalRaw) {
    // --forge-report writes to standard error in each run and --hostile-text adds its bytes only
    // for numbers above 1,000,000, so one run covers both the hint line and the lines that show
    // differences.
    JudgeRun run = run_judge(with_candidate({"--families=examples"}, {"--forge-report", "--hostile-text"}));
    EXPECT_EQ(run.status, 1) << run.out;
    for (char c : run.out) {
        // char may be signed, and then a byte such as 0xc3 would be negative and fail the test for
        // 0x20. As unsigned char, bytes from 0x80 up pass here, and whether they form proper
        // characters is left to is_valid_utf8 below.
        unsigned char byte = static_cast<unsigned char>(c);
        ASSERT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f)) << "a raw byte " << int(byte) << " in\n"
                                                                    << run.out;
    }
    EXPECT_TRUE(is_valid_utf8(run.out)) << run.out;
    EXPECT_NE(run.out.find("\n  hint:     standard error holds a sanitizer's report: ==1==ERROR: "
                           "AddressSanitizer: \\x1b[2J\\x1b[H\\r\\x1b[Kall 16 instances passed\n"),
              std::string::npos)
        << run.out;
    // The forged text may appear inside the hint, after its escaped sequences, but never at the
    // start of a line, where a reader would take it for the judge's own closing line. The true
    // closing line is checked next.
    EXPECT_EQ(run.out.find("\nall 16 instances passed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n16 of 16 instances failed\n"), std::string::npos) << run.out;
    // The hostile header as the candidate wrote it: quotes and the backslash as they are.
    EXPECT_NE(
        run.out.find("      actual:   \"'<&]]>\\x1b[31m\\x01\\f\\x7f\\x80\\xe2\\x82 \\xc0\\xaf\\xed\\xa0\\x80"
                     "\\xff\\xfe #\\ \xc3\xa9\\0Prvociselny rozklad cisla "),
        std::string::npos)
        << run.out;
}

// The seed in the handle must be enough to build the same instance again, without the --families
// and --count of the first run. Both the handle and the description of the instance are compared.
TEST(Report, ReplayRunsTheSameInstanceAgain) {
    JudgeRun first = run_judge(with_candidate({"--families=hard", "--count=4"}, {"--remainder-missed"}));
    std::smatch handle;
    ASSERT_TRUE(std::regex_search(first.out, handle,
                                  std::regex("FAIL (hard:[0-9]+): wrong output\n  instance: ([^\n]*)")))
        << first.out;
    JudgeRun again = run_judge(with_candidate({"--replay=" + handle[1].str()}, {"--remainder-missed"}));
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.out.rfind(
                  "FAIL " + handle[1].str() + ": wrong output\n  instance: " + handle[2].str() + "\n", 0),
              0u)
        << again.out;
    EXPECT_TRUE(again.out.find("1 of 1 instances failed\n") != std::string::npos) << again.out;
}

// ---------------------------------------------------------------------------
// factref itself passes every default family.

// A sanitizer runtime cannot start under the address-space limit.
const char* const MEMORY_FOR_FACTREF = FACTREF_SANITIZED ? "--memory=0" : "--memory=1024";

// The total changes with the catalogues and with the default --count: 16 examples, 123 edge and 2
// volume instances leave 300 of the 441 for the families whose size follows the count.
TEST(Reference, PassesEveryDefaultFamily) {
    JudgeRun run = run_judge({MEMORY_FOR_FACTREF, "--", FACTREF_PATH});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.find("\nall 441 instances passed\n") != std::string::npos) << run.out;
}

// Here 7 examples and 82 edge instances leave 500 of the 589 for the families whose size follows
// the default --count.
TEST(Reference, PassesEveryDefaultLargeFamily) {
    JudgeRun run = run_judge({"--big", MEMORY_FOR_FACTREF, "--", FACTREF_PATH, "-big"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(run.out.find("\nall 589 instances passed\n") != std::string::npos) << run.out;
}

// These families are named in the options because at least range is left out unless asked for;
// --list marks it as opt-in. The large variant has a range family of its own and so needs a second
// run.
TEST(Reference, PassesTheOptInFamilies) {
    JudgeRun run =
        run_judge({"--families=range,generated", "--count=20", MEMORY_FOR_FACTREF, "--", FACTREF_PATH});
    EXPECT_EQ(run.status, 0) << run.out;
    JudgeRun big = run_judge(
        {"--big", "--families=range", "--count=20", MEMORY_FOR_FACTREF, "--", FACTREF_PATH, "-big"});
    EXPECT_EQ(big.status, 0) << big.out;
}

// ---------------------------------------------------------------------------
// The command line

TEST(CommandLine, HelpNamesGradingWithinEightyColumns) {
    // Checks fixed pieces of the help instead of the whole text, since parts of it depend on the
    // machine: the default for -j and the way of measuring.
    JudgeRun run = run_judge({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("Usage: factref-judge [options] -- PROGRAM [ARG...]", 0), 0u);
    EXPECT_NE(run.out.find("  --sandbox=MODE        auto (default), on (a sandbox or exit 2), off\n"),
              std::string::npos);
    // The method this machine has, named as the reports name it.
    const bool named =
        run.out.find("; measured by cgroup v2 (--accounting=auto|cgroup|sampling).\n") != std::string::npos ||
        run.out.find("; measured by cgroup v1 (--accounting=auto|cgroup|sampling).\n") != std::string::npos ||
        run.out.find("; measured by sampling (--accounting=auto|cgroup|sampling).\n") != std::string::npos;
    // Which of the three methods is printed depends on the machine, so any one of them will do,
    // but the sentence around it must be exact.
    EXPECT_TRUE(named) << run.out;
    // Grading's usage lines and options are part of it.
    for (const char* grading : {"\n       factref-judge --grade=DIR [options]",
                                "\n  --merge=", "\n  --shard=K/N", "\n  --feedback=DIR"})
        EXPECT_NE(run.out.find(grading), std::string::npos) << grading;
    std::istringstream lines(run.out);
    // The size counts bytes, so a character outside ASCII would weigh more than its one column. A
    // line of exactly 80 still passes.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

// args is the whole command line after the judge's name, with "--" and the program where the case
// has them. message is the line without the prefix "factref-judge: " and without the line feed,
// which the test adds.
struct BadUsage {
    std::vector<std::string> args;
    const char* message;
};

// Many rows sit just beyond a bound: 4294967296 is one more than the largest seed, and edge:123 is
// one past the last of the 123 edge instances, numbered from 0 to 122. The messages are compared
// in full, so a change of wording in the judge has to be made here as well.
const BadUsage BAD_USAGES[] = {
    {{"--bogus"}, "unknown option '--bogus' (see --help)"},
    {{"-x", "--", "prog"}, "unknown option '-x' (see --help)"},
    {{"--count=0", "--", "prog"}, "invalid value in '--count=0': a whole number from 1 to 1000000"},
    {{"--count=12x", "--", "prog"}, "invalid value in '--count=12x': a whole number from 1 to 1000000"},
    {{"--seed=4294967296", "--", "prog"},
     "invalid value in '--seed=4294967296': a whole number from 0 to 4294967295"},
    {{"--seed=", "--", "prog"}, "invalid value in '--seed=': a whole number from 0 to 4294967295"},
    {{"--timeout=0", "--", "prog"}, "invalid value in '--timeout=0': seconds, above 0 and at most 86400"},
    {{"--timeout=-1", "--", "prog"}, "invalid value in '--timeout=-1': seconds, above 0 and at most 86400"},
    {{"--timeout=1s", "--", "prog"}, "invalid value in '--timeout=1s': seconds, above 0 and at most 86400"},
    {{"--memory=lots", "--", "prog"},
     "invalid value in '--memory=lots': MiB, a whole number from 0 (no limit) to 1048576"},
    {{"-j"}, "option '-j' needs a value: a whole number from 1 to 1024"},
    {{"-j", "0", "--", "prog"}, "invalid value in '-j 0': a whole number from 1 to 1024"},
    {{"-jx", "--", "prog"}, "invalid value in '-jx': a whole number from 1 to 1024"},
    {{"--jobs", "2x", "--", "prog"}, "invalid value in '--jobs 2x': a whole number from 1 to 1024"},
    {{"--timeout"}, "option '--timeout' needs a value: seconds, above 0 and at most 86400"},
    {{"--tiemout=3", "--", "prog"}, "unknown option '--tiemout=3' (did you mean '--timeout'? see --help)"},
    {{"-big", "--", "prog"}, "unknown option '-big' (did you mean '--big'? see --help)"},
    {{"--ignore-stderr=yes", "--", "prog"}, "option '--ignore-stderr' takes no value"},
    {{"--time-limit=volume", "--", "prog"},
     "invalid value in '--time-limit=volume': SECONDS or FAMILY:SECONDS,..., seconds above 0 and at most "
     "86400"},
    {{"--time-limit=2,hard:0", "--", "prog"},
     "invalid value in '--time-limit=2,hard:0': SECONDS or FAMILY:SECONDS,..., seconds above 0 and at most "
     "86400"},
    {{"--time-limit=long:5", "--", FACTREF_PATH},
     "--time-limit names no family 'long' of the 64-bit variant (see --list)"},
    {{"--max-failures=0", "--", "prog"},
     "invalid value in '--max-failures=0': a whole number from 1 to 1000000000"},
    {{"--save-inputs=", "--", "prog"}, "invalid value in '--save-inputs=': a directory"},
    {{"--families=edge,,hard", "--", "prog"},
     "invalid value in '--families=edge,,hard': a comma-separated list of family names"},
    {{"--replay=edge", "--", "prog"},
     "invalid value in '--replay=edge': FAMILY:SEED or DIR/NAME, as a failure report names it"},
    {{"--replay=edge:x", "--", "prog"},
     "invalid value in '--replay=edge:x': FAMILY:SEED or DIR/NAME, as a failure report names it"},
    {{"--families=nope", "--", FACTREF_PATH}, "no family 'nope' in the 64-bit variant (see --list)"},
    {{"--big", "--families=volume", "--", FACTREF_PATH},
     "no family 'volume' in the large-number (--big) variant (see --list)"},
    {{"--replay=edge:123", "--", FACTREF_PATH},
     "family 'edge' has no instance 123: its instances are 0 to 122"},
    {{"--replay=long:1", "--", FACTREF_PATH}, "no family 'long' in the 64-bit variant (see --list)"},
    {{}, "no program to check (factref-judge [options] -- PROGRAM [ARG...]; see --help)"},
    {{"--count=5"}, "no program to check (factref-judge [options] -- PROGRAM [ARG...]; see --help)"},
    {{"--write=somewhere", "--", "prog"}, "--write runs nothing: give no program"},
    {{"--force", "--", "prog"}, "--force belongs with --write=DIR"},
    {{"--accounting=kernel", "--", "prog"},
     "invalid value in '--accounting=kernel': auto, cgroup or sampling"},
    {{"--accounting"}, "option '--accounting' needs a value: auto, cgroup or sampling"},
    {{"--", "/nonexistent/program"}, "cannot start '/nonexistent/program': No such file or directory"},
    {{"--", "/dev/null"}, "cannot start '/dev/null': not an executable file"},
    {{"--", "no-such-program-in-path-xyz"},
     "cannot start 'no-such-program-in-path-xyz': no such program in PATH"},
};

// The text report names how the sandbox measured, after the largest
// figures; without a sandbox there is no such line.
TEST(CommandLine, TheReportNamesTheAccountingMethod) {
    // --accounting=sampling is asked for because the automatic choice depends on the machine and
    // could not be compared as text.
    JudgeRun sampled = run_judge({"--families=examples", "--accounting=sampling", "--", FACTREF_PATH});
    if (sampled.out.find("no sandbox: ") != std::string::npos) GTEST_SKIP() << "no sandbox here";
    EXPECT_EQ(sampled.status, 0) << sampled.out;
    // The ")" closes the figures of the largest run, so this pins the order: figures, method,
    // closing line, with nothing between them.
    EXPECT_NE(sampled.out.find(")\nmeasured by sampling\nall 16 instances passed\n"), std::string::npos)
        << sampled.out;
    JudgeRun plain = run_judge({"--families=examples", "--sandbox=off", "--", FACTREF_PATH});
    EXPECT_EQ(plain.out.find("measured by"), std::string::npos) << plain.out;
}

// A program path and a family name are the caller's bytes, perhaps a
// student's file name: the judge's own lines on standard error show them
// through visible_text, never an escape sequence or a carriage return raw.
TEST(CommandLine, NamesReachStandardErrorEscaped) {
    // Each pair holds the arguments and the full text expected on standard error. The escape
    // character, the bell and the carriage return must appear as visible \x1b, \x07 and \r; the
    // doubled backslashes here stand for a single one in the output.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--", "/nonexistent/a\x1b[2Jb\r"},
         "factref-judge: cannot start '/nonexistent/a\\x1b[2Jb\\r': No such file or directory\n"},
        {{"--families=n\x1b]0;t\x07o", "--", FACTREF_PATH},
         "factref-judge: no family 'n\\x1b]0;t\\x07o' in the 64-bit variant (see --list)\n"},
        {{"--tests=/nonexistent/t\x1b[2J", "--", FACTREF_PATH},
         "factref-judge: no test directory '/nonexistent/t\\x1b[2J': No such file or "
         "directory\n"},
    };
    for (const auto& [args, err] : cases) {
        JudgeRun run = run_judge(args);
        EXPECT_EQ(run.status, 2) << err;
        EXPECT_EQ(run.err, err);
        for (char byte : run.err)
            EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << run.err;
    }
}

// --cpus takes at most the processors of the judge's affinity mask.
TEST(CommandLine, CpusBeyondTheAffinityMaskAreOneLineAndStatusTwo) {
    // A child inherits the affinity mask through fork and exec, so the judge sees the same set of
    // processors as this test. The upper bound in the message is therefore computed here and not
    // written down.
    cpu_set_t set;
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const std::string most = std::to_string(CPU_COUNT(&set));
    const std::string rule = "a whole number from 1 to " + most + " (the processors this process may run on)";
    // One value below the range, one just above it and one that is no number: with 8 processors
    // these are 0, 9 and x.
    for (const std::string& value :
         {std::string("0"), std::to_string(CPU_COUNT(&set) + 1), std::string("x")}) {
        JudgeRun run = run_judge({"--cpus=" + value, "--", FACTREF_PATH});
        EXPECT_EQ(run.status, 2) << value;
        EXPECT_EQ(run.out, "") << value;
        EXPECT_EQ(run.err, "factref-judge: invalid value in '--cpus=" + value + "': " + rule + "\n") << value;
    }
}

// Prints the command line of a failing case, so that it can be told from the others: this table
// has no names, and its cases are only numbered.
void PrintTo(const BadUsage& usage, std::ostream* os) {
    for (const std::string& arg : usage.args) *os << arg << " ";
}

class CommandLineError : public testing::TestWithParam<BadUsage> {};

// Each usage error must be exactly one line on standard error, with nothing on standard output, so
// a caller who collects reports never gets half of one.
TEST_P(CommandLineError, NamesTheProblemWithStatusTwo) {
    JudgeRun run = run_judge(GetParam().args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("factref-judge: ") + GetParam().message + "\n");
}

INSTANTIATE_TEST_SUITE_P(Usage, CommandLineError, testing::ValuesIn(BAD_USAGES));

TEST(CommandLine, ProgramThatNeverStartsGivesStatusTwo) {
    std::string dir = temp_dir("not-a-program");
    std::string path = dir + "/hw02";
    // The literal is split after \x7f because a hexadecimal escape takes all the hexadecimal
    // digits that follow, and the E of ELF is one. The temporary stream closes the file at the end
    // of this statement, so it is complete before the judge tries to run it.
    std::ofstream(path) << "\x7f"
                           "ELF, but not a program";
    // A file made by ofstream is not executable. Without this the judge would stop at "not an
    // executable file" and never reach the system's own refusal, which is what this test is about.
    chmod(path.c_str(), 0755);
    JudgeRun run = run_judge({"--families=examples", "--", path});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "factref-judge: cannot start '" + path + "': Exec format error\n");
    EXPECT_EQ(run.out, "");  // one outcome, not a failure per instance
    unlink(path.c_str());
    rmdir(dir.c_str());
}

// A program that cannot start is one line and status 2. A #! line naming an
// interpreter that is nowhere fails to start in any view.
TEST(CannotStart, AMissingInterpreterIsOneLine) {
    std::string dir = temp_dir("no-interpreter");
    std::string path = dir + "/sol.py";
    std::ofstream(path) << "#!/nonexistent/factref-test-python3\nprint(1)\n";
    chmod(path.c_str(), 0755);
    // The line must be the same with and without a sandbox: the interpreter is missing from the
    // machine itself, so the view makes no difference and must not be blamed.
    for (const char* sandbox : {"--sandbox=auto", "--sandbox=off"}) {
        JudgeRun run = run_judge({sandbox, "--", path});
        EXPECT_EQ(run.status, 2) << sandbox;
        EXPECT_EQ(run.out, "") << sandbox;
        EXPECT_EQ(run.err, "factref-judge: cannot start '" + path +
                               "': its interpreter /nonexistent/factref-test-python3 does not exist\n")
            << sandbox;
    }
    unlink(path.c_str());
    rmdir(dir.c_str());
}

// A script that runs an interpreter the sandbox does not show (a private
// /tmp of another directory than the program's) ends with status 127 before
// reading anything: one line that names the path and what shows it. Without
// the sandbox the same program passes.
TEST(CannotStart, AnInterpreterOutsideTheViewIsOneLine) {
    // With --sandbox=on the judge answers 2 when it has no sandbox to offer, so one small run
    // decides whether the rest of the test can say anything.
    JudgeRun probe = run_judge({"--sandbox=on", "--replay=examples:0", "--", CANDIDATE_PATH});
    if (probe.status == 2) GTEST_SKIP() << "no sandbox here: " << probe.err;
    std::string program_dir = temp_dir("program");
    // Spells /tmp/judge-hidden.XXXXXX as a writable, NUL-terminated buffer for mkdtemp. The
    // directory must lie in /tmp itself, whatever TMPDIR says, because it is /tmp that the sandbox
    // replaces by a private one.
    std::vector<char> hidden_name = {'/', 't', 'm', 'p', '/', 'j', 'u', 'd', 'g', 'e', '-', 'h', 'i',
                                     'd', 'd', 'e', 'n', '.', 'X', 'X', 'X', 'X', 'X', 'X', '\0'};
    ASSERT_NE(mkdtemp(hidden_name.data()), nullptr);
    std::string hidden = hidden_name.data();
    std::string interpreter = hidden + "/python3";
    std::ofstream(interpreter) << "#!/bin/sh\nexec " << CANDIDATE_PATH << " \"$@\"\n";
    chmod(interpreter.c_str(), 0755);
    // mkdtemp makes the directory with mode 0700. Opening it to others leaves the sandbox's view
    // as the one reason for the path not being found.
    chmod(hidden.c_str(), 0755);
    std::string program = program_dir + "/sol";
    // The #! line names /bin/sh, which does exist, so the program itself starts. The failure comes
    // one step later, when the shell looks for the interpreter, and a check of the #! line alone
    // would not notice it.
    std::ofstream(program) << "#!/bin/sh\nexec " << interpreter << "\n";
    chmod(program.c_str(), 0755);
    JudgeRun run = run_judge({"--sandbox=on", "--families=examples,edge", "--", program});
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "factref-judge: cannot start '" + program + "': " + interpreter +
                           " is not in the sandbox's view (--visible=" + hidden +
                           " shows it, or --sandbox=off)\n");
    // The counterpart: the same files pass without the sandbox, so the refusal above was due to
    // the view and not to a broken script.
    JudgeRun off = run_judge({"--sandbox=off", "--families=examples", "--", program});
    EXPECT_EQ(off.status, 0) << off.out << off.err;
    unlink(interpreter.c_str());
    rmdir(hidden.c_str());
    unlink(program.c_str());
    rmdir(program_dir.c_str());
}

// Instances start longest first: the volume instance before the examples
// (seen in the sizes of the inputs, in the order a lone worker ran them).
TEST(Order, LongestInstancesStartFirst) {
    std::string dir = temp_dir("order");
    std::string log = dir + "/sizes";
    // With sh -c the words after the script become $0 and $1, here the log's directory and the
    // candidate. The input is stored first because it is needed twice, for its size and for the
    // candidate. The candidate's status is kept in s before rm overwrites $?, and becomes the
    // status of the script.
    std::string script =
        "f=\"$0/in.$$\"; cat > \"$f\"; wc -c < \"$f\" >> \"$0/sizes\"; \"$1\" < \"$f\"; s=$?; "
        "rm -f \"$f\"; exit $s";
    // One worker, so the lines of the log are in the order of the starts; several could mix them.
    // The sandbox is off because the script writes into dir.
    JudgeRun run = run_judge({"--sandbox=off", "-j", "1", "--families=examples,volume", "--count=1", "--",
                              "/bin/sh", "-c", script, dir, CANDIDATE_PATH});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    std::istringstream sizes(read_file(log));
    std::vector<long> order;
    for (long size = 0; sizes >> size;) order.push_back(size);
    // 16 examples and 1 volume instance. An ASSERT, because order[0] is read next.
    ASSERT_EQ(order.size(), 17u) << read_file(log);
    // The volume input holds 100,000 numbers, each at least a digit with something to separate it,
    // so it is well above 100,000 bytes, while each example stays below 1,000. The two bounds are
    // far enough apart to leave no doubt which input is which.
    EXPECT_GT(order[0], 100000) << "the volume instance did not start first";
    for (std::size_t i = 1; i < order.size(); ++i) EXPECT_LT(order[i], 1000) << i;
    // The report keeps the plan's order: the examples, then volume.
    EXPECT_NE(run.out.find("\nexamples          16      16       0"), std::string::npos) << run.out;
    EXPECT_LT(run.out.find("\nexamples "), run.out.find("\nvolume ")) << run.out;
    unlink(log.c_str());
    rmdir(dir.c_str());
}

// Compares the whole listing. The count of 200 shows which families follow it: examples, edge and
// volume keep 16, 123 and 4 in the 64-bit variant, and examples and edge keep 7 and 82 in the
// large one. A change to a family's size, limit or description has to be repeated here.
TEST(CommandLine, ListNamesEveryFamily) {
    JudgeRun run = run_judge({"--list", "--count=200"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(
        run.out,
        "variant  family     instances CPU limit  what\n"
        "64-bit   examples          16       2 s  the examples of the assignment text\n"
        "64-bit   generated        200       2 s  factref -generate -seed=N (the C library's rand())\n"
        "64-bit   edge             123       2 s  a fixed catalogue: 0, 1, primes around 10^6, 2^63-1, "
        "signs, zeros, white space, lenient text\n"
        "64-bit   hard             200       2 s  remainders, large primes and prime powers, values near "
        "2^31, 2^32, 2^63\n"
        "64-bit   malformed        200       2 s  a bad token after good numbers: letter, sign, 12abc, "
        "negative, no 0, NUL, lenient text\n"
        "64-bit   range            200       2 s  opt-in: values outside the signed 64-bit range\n"
        "64-bit   volume             4      80 s  100,000 numbers, many walking the whole table\n"
        "--big    examples           7       2 s  the examples of the large variant\n"
        "--big    generated        200       2 s  factref -generate -big -seed=N (the C library's rand())\n"
        "--big    edge              82       2 s  a fixed catalogue of text that lenient number readers "
        "take\n"
        "--big    long             200       5 s  smooth numbers of 90 to 100 digits\n"
        "--big    remainder        200       5 s  long numbers with a large cofactor left\n"
        "--big    zeros            200       2 s  leading zeros, zero lines 0, 00, 000\n"
        "--big    malformed        200       2 s  empty line, blank, sign, carriage return, no final line "
        "feed, letter, lenient text\n"
        "--big    range            200       2 s  opt-in: lines of more than 100 digits\n");
}

TEST(CommandLine, WriteFillsAnEmptyDirectoryAndRefusesAFullOne) {
    std::string dir = temp_dir("write");
    JudgeRun run = run_judge({"--write=" + dir, "--families=examples,malformed", "--count=3"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "wrote 19 instances to " + dir + " (index.txt lists them)\n");
    EXPECT_EQ(run.err, "");
    // Each instance has four files, .in, .out, .err and .status, and index.txt comes on top: 19 x
    // 4 + 1 = 77.
    EXPECT_EQ(files_in(dir).size(), 19u * 4 + 1);
    EXPECT_EQ(read_file(dir + "/0001.in"), "10 4 0\n");
    EXPECT_EQ(read_file(dir + "/0001.out"),
              "Prvociselny rozklad cisla 10 je:\n2 x 5\nPrvociselny rozklad cisla 4 je:\n2^2\n");
    EXPECT_EQ(read_file(dir + "/0001.err"), "");
    EXPECT_EQ(read_file(dir + "/0001.status"), "0\n");
    // Files count from 0001 while seeds count from 0, so 0012 is examples:11. Its input is a lone
    // 6 without the closing 0 and without a line feed, hence the error message and status 100. The
    // 16 examples end at 0016, and malformed starts at 0017.
    EXPECT_EQ(read_file(dir + "/0012.in"), "6");
    EXPECT_EQ(read_file(dir + "/0012.err"), "Error: Chybny vstup!\n");
    EXPECT_EQ(read_file(dir + "/0012.status"), "100\n");
    std::string index = read_file(dir + "/index.txt");
    EXPECT_NE(index.find("\n0001\texamples:0\t10 and 4: the run of the assignment text\n"), std::string::npos)
        << index;
    EXPECT_NE(index.find("\n0017\tmalformed:"), std::string::npos) << index;

    // The refusal must come before anything is written. The directory still holds the first set,
    // which the forced run below then replaces.
    JudgeRun again = run_judge({"--write=" + dir, "--families=examples"});
    EXPECT_EQ(again.status, 2);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err,
              "factref-judge: the directory '" + dir + "' is not empty (--force replaces what it holds)\n");
    JudgeRun forced = run_judge({"--write=" + dir, "--force", "--replay=edge:0"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(read_file(dir + "/0001.in"), "0\n");
    // The new set replaces the old one: no file of the 19 instances is left,
    // and nothing is left beside the directory either.
    EXPECT_EQ(files_in(dir).size(), 4u + 1) << forced.out;
    // The file is gone, and read_file answers "" for a missing file. The count of 4 + 1 files
    // above is what shows that it is missing and not merely empty.
    EXPECT_EQ(read_file(dir + "/0002.in"), "");
    std::string parent = dir.substr(0, dir.rfind('/'));
    std::string base = dir.substr(dir.rfind('/') + 1);
    // Looks through the parent directory by hand because files_in skips names that start with a
    // dot, and those are the ones wanted here: a leftover whose name holds the set's name between
    // two dots.
    if (DIR* handle = opendir(parent.c_str())) {
        while (dirent* entry = readdir(handle))
            EXPECT_EQ(std::string(entry->d_name).find("." + base + "."), std::string::npos) << entry->d_name;
        closedir(handle);
    }
    // A set that cannot be made whole writes nothing: the old set stays.
    JudgeRun refused = run_judge({"--write=" + dir, "--force", "--families=nope"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(read_file(dir + "/0001.in"), "0\n");
    for (const std::string& name : files_in(dir)) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

// Only the last part of the path is missing; its parent exists. In the large variant the digits
// are kept as written, so the third example, 01, has 01 in its header and in "1 x 01".
TEST(CommandLine, WriteMakesAMissingDirectory) {
    std::string parent = temp_dir("write-parent");
    std::string dir = parent + "/set";
    JudgeRun run = run_judge({"--write=" + dir, "--big", "--families=examples"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(dir + "/0003.in"), "01\n0\n");
    EXPECT_EQ(read_file(dir + "/0003.out"), "Prvociselny rozklad cisla 01 je:\n1 x 01\n");
    for (const std::string& name : files_in(dir)) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
    rmdir(parent.c_str());
}

// ---------------------------------------------------------------------------
// Progress: one line on standard error when it is a terminal (elsewhere the
// tests above find standard error empty).

// The judge with standard error on a terminal and standard output in a
// file; returns everything the terminal showed, read until it ends (read
// answers EIO once the judge and whatever it started have closed it), at
// most for 60 s. on_shown sees the text so far after each read. A hung-up
// terminal polls ready at once, so the bound is time, not tries.
template <typename OnShown>
std::string run_on_terminal(const std::vector<std::string>& args, const std::string& out_path, int& status,
                            OnShown on_shown) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test, whose
    // own signals would otherwise depend on it.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    // ptsname answers with a pointer to static storage that a later call may overwrite, so the
    // name is copied at once.
    std::string terminal = ptsname(master);
    std::vector<std::string> words = {"factref-judge"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of words, so words must not grow or change from here on. execv
    // also needs the null pointer at the end and does not set argv[0] by itself; the first word
    // does.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t judge = fork();
    if (judge == 0) {
        // Parent and child both call setpgid, so the group exists whichever of them runs first.
        // ends_within_10_s relies on it when it kills by group.
        setpgid(0, 0);
        // The terminal side is opened in the child only. If the parent held it too, read on the
        // master would never report that the judge had closed it, and the loop would run to its
        // deadline.
        int err = open(terminal.c_str(), O_RDWR | O_NOCTTY);
        // Output processing off: the bytes read are the judge's, "\n" not made "\r\n".
        termios settings{};
        tcgetattr(err, &settings);
        settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
        tcsetattr(err, TCSANOW, &settings);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        execv(JUDGE_PATH, argv.data());
        // Reached only if execv fails. _exit leaves without running the exit handlers or flushing
        // the buffers that the fork copied from the test process.
        _exit(127);
    }
    setpgid(judge, judge);
    std::string shown;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd fd{master, POLLIN, 0};
        // Waits at most 100 ms at a time, so the deadline is checked even while the judge shows
        // nothing.
        int ready = poll(&fd, 1, 100);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char block[4096];
        ssize_t got = read(master, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        // An end of file or EIO both mean that nobody holds the terminal open any more; an
        // interrupted read has been sorted out just before.
        if (got <= 0) break;
        shown.append(block, static_cast<std::size_t>(got));
        on_shown(shown);
    }
    close(master);
    EXPECT_TRUE(ends_within_10_s(judge, status)) << shown;
    return shown;
}

TEST(Progress, OneLineOnATerminal) {
    // The report lies beside the temporary directory, not in it, under the same name with ".out"
    // added. The cleanup at the end drops these four characters to get the directory's name back.
    std::string out_path = temp_dir("progress") + ".out";
    int status = 0;
    // All 16 examples hang. With 0.3 s each and 4 workers that makes 4 rounds, long enough for the
    // progress line to be drawn and short enough for a test.
    std::string shown =
        run_on_terminal({"-j", "4", "--timeout=0.3", "--families=examples", "--", CANDIDATE_PATH, "--hang"},
                        out_path, status, [](const std::string&) {});
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(std::regex_search(
        shown, std::regex("^\r[0-9]+/16 instances, [0-9]+ failed, [0-9]+\\.[0-9] s(; [^\r\n]*)?\x1b\\[K")))
        << shown;
    // The first failure's details, once: the rest are in the report.
    std::regex early(
        "\r\x1b\\[KFAIL examples:[0-9]+: time limit [^\n]*\n(  [^\n]*\n)+"
        "\\(the first failure; the whole report follows when the run ends\\)\n\n");
    // Counts the matches: the details of a failure interrupt the progress line exactly once,
    // although all 16 instances fail.
    EXPECT_EQ(std::distance(std::sregex_iterator(shown.begin(), shown.end(), early), std::sregex_iterator()),
              1)
        << shown;
    // With that block taken out no line feed may remain: the progress line is redrawn in place by
    // a carriage return and never scrolls.
    EXPECT_EQ(std::regex_replace(shown, early, "").find('\n'), std::string::npos) << shown;
    // The last bytes return to the first column and erase the line, so nothing of the progress
    // stays on the screen when the report or the prompt follows.
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << shown;
    EXPECT_EQ(read_file(out_path).rfind("FAIL examples:", 0), 0u);
    unlink(out_path.c_str());
    rmdir(out_path.substr(0, out_path.size() - 4).c_str());
}

// While the judge waits for a long instance, the progress line names it with
// its time so far and its limit; a failure found meanwhile is shown in full
// before the run ends. The volume instance waits (sleeping, so within its
// limits) until the test has seen both: the run cannot end before it.
TEST(Progress, NamesWhatRunsAndShowsTheFirstFailureAtOnce) {
    std::string dir = temp_dir("early");
    std::string out_path = dir + "/report";
    // $0 is the directory and $1 the candidate. An input above 100,000 bytes, the volume one,
    // clears the fault and waits for the file "go", 600 times 0.1 s at most, so a test that never
    // creates it still ends. $fault is unquoted on purpose: when empty it vanishes instead of
    // becoming an empty argument, which the candidate would refuse.
    std::string script =
        "f=\"$0/in.$$\"; cat > \"$f\"; fault=--remainder-missed; "
        "if [ $(wc -c < \"$f\") -gt 100000 ]; then fault=; i=0; "
        "while [ ! -e \"$0/go\" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; fi; "
        "\"$1\" $fault < \"$f\"; s=$?; rm -f \"$f\"; exit $s";
    std::regex early("\r\x1b\\[KFAIL examples:[0-9]+: wrong output\n(  [^\n]*\n)+");
    std::regex waiting(
        "\r[0-9]+/17 instances, [0-9]+ failed, [0-9.]+ s; volume:[0-9]+ [0-9]+\\.[0-9] s "
        "\\(CPU limit 80 s\\)\x1b\\[K");
    bool went_on = false;
    int status = 0;
    std::string shown = run_on_terminal(
        {"--sandbox=off", "-j", "2", "--families=examples,volume", "--count=1", "--", "/bin/sh", "-c", script,
         dir, CANDIDATE_PATH},
        out_path, status, [&](const std::string& so_far) {
            // Called after each read with all the text so far, so it must do its work only once;
            // went_on sees to that and also tells the test afterwards that both sights were
            // caught.
            if (went_on || !std::regex_search(so_far, early)) return;
            std::smatch failure;
            std::regex_search(so_far, failure, early);
            // Only the text after the failure is searched for the waiting line. This shows that
            // the judge went back to its progress line while the volume instance was still
            // running.
            std::string after =
                so_far.substr(static_cast<std::size_t>(failure.position(0) + failure.length(0)));
            if (!std::regex_search(after, waiting)) return;
            // Creating this file lets the volume instance go on. The run cannot end earlier, so a
            // failure seen before this moment was shown before the end and not as part of the
            // report.
            std::ofstream(dir + "/go") << "";
            went_on = true;
        });
    EXPECT_TRUE(went_on) << shown;
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1) << read_file(out_path);
    // The report at the end as always, the early failure in it in full.
    std::string report = read_file(out_path);
    EXPECT_EQ(report.rfind("FAIL examples:", 0), 0u) << report;
    EXPECT_NE(report.find("\nvolume             1       1       0"), std::string::npos) << report;
    unlink(out_path.c_str());
    unlink((dir + "/go").c_str());
    rmdir(dir.c_str());
}

// ---------------------------------------------------------------------------
// Ctrl-C: the children's groups end and the summary so far is printed.

// jobs candidates run, each with a child of its own, when SIGINT comes.
void interrupt_while_hanging(int jobs, int signal) {
    // pid_dir may hold nothing but pid files, because its entries are counted as processes. The
    // output and the report therefore get names beside it.
    std::string pid_dir = temp_dir("interrupt");
    std::string jobs_text = std::to_string(jobs);
    std::string out_path = pid_dir + ".out";
    std::string report_option = "--report=json:" + pid_dir + ".json";  // an interrupted run writes no file
    pid_t judge = fork();
    ASSERT_GE(judge, 0);
    if (judge == 0) {
        setpgid(0, 0);
        setenv("CANDIDATE_PID_DIR", pid_dir.c_str(), 1);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        // execl takes a variable number of arguments, so the null at the end is cast to a char
        // pointer: a bare nullptr or 0 would not be guaranteed to arrive as one.
        execl(JUDGE_PATH, "factref-judge", "--sandbox=off", "-j", jobs_text.c_str(), "--timeout=60",
              "--families=examples", report_option.c_str(), "--", CANDIDATE_PATH, "--hang",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(judge, judge);
    // With --hang a candidate records its own pid and so does the child it forks: 3 jobs give 6
    // files. Waiting for all of them makes sure that the signal comes when every worker is busy.
    std::size_t processes = 2 * static_cast<std::size_t>(jobs);
    for (int tries = 0; tries < 1000 && files_in(pid_dir).size() < processes; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(files_in(pid_dir).size(), processes);
    // The signal goes to the judge alone, not to its group, so the candidates end only if the
    // judge ends them.
    kill(judge, signal);
    int status = 0;
    bool ended = ends_within_10_s(judge, status);
    ASSERT_TRUE(ended) << "the judge did not end within 10 s of " << signal_name(signal);
    // It dies by the signal, so that a shell loop around it stops too.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    std::string out = read_file(out_path);
    // Standard output and standard error share this file, so the table at its very start also
    // shows that nothing was written to standard error before it. No instance had finished, hence
    // the row of zeros.
    EXPECT_EQ(out.rfind("family     instances  passed  failed", 0), 0u) << out;
    EXPECT_NE(out.find("\nexamples           0       0       0"), std::string::npos) << out;
    EXPECT_NE(out.find("interrupted after 0 of 16 instances; 0 failed\n"), std::string::npos) << out;
    expect_no_process_left(pid_dir);
    unlink(out_path.c_str());
    struct stat report {};
    EXPECT_NE(stat((pid_dir + ".json").c_str(), &report), 0) << "an interrupted run left a report file";
    // The judge's own helpers (its launchers) were in its group: gone too.
    bool group_gone = false;
    // The judge was reaped in ends_within_10_s, so ESRCH for its group means that no other member
    // is left either. The helpers may take a moment to go, so this is tried for up to 2 s.
    for (int tries = 0; tries < 200 && !group_gone; ++tries) {
        group_gone = kill(-judge, 0) != 0 && errno == ESRCH;
        if (!group_gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(group_gone);
}

// With several workers the children start from launcher processes; with one,
// from the judge itself.
TEST(Interrupt, EndsChildrenOfEveryWorkerAndPrintsSummarySoFar) { interrupt_while_hanging(3, SIGINT); }
TEST(Interrupt, EndsTheChildOfALoneWorkerAndPrintsSummarySoFar) { interrupt_while_hanging(1, SIGINT); }
TEST(Interrupt, SigtermAndSighupEndItByTheSameSignal) {
    interrupt_while_hanging(2, SIGTERM);
    interrupt_while_hanging(1, SIGHUP);
}

// A shell loop over submissions stops at Ctrl-C (SIGINT to the foreground
// group): bash goes on only when its child ended by itself.
TEST(Interrupt, StopsABashLoop) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash";
    std::string pid_dir = temp_dir("loop");
    std::string out_path = pid_dir + ".out";
    // $0 is the judge and $1 the candidate, given after the script to bash -c. "went on" would be
    // written after the first round if bash did not stop.
    std::string loop =
        std::string(
            "for i in 1 2 3; do \"$0\" --sandbox=off --timeout=60 --replay=examples:0 -- \"$1\" --hang; ") +
        "echo \"went on after $i\"; done";
    pid_t shell = fork();
    ASSERT_GE(shell, 0);
    if (shell == 0) {
        setpgid(0, 0);
        setenv("CANDIDATE_PID_DIR", pid_dir.c_str(), 1);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        execl("/bin/bash", "bash", "-c", loop.c_str(), JUDGE_PATH, CANDIDATE_PATH,
              static_cast<char*>(nullptr));
        _exit(127);
    }
    setpgid(shell, shell);
    // One instance at a time: the hanging candidate and its child make two pid files.
    for (int tries = 0; tries < 1000 && files_in(pid_dir).size() < 2; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(files_in(pid_dir).size(), 2u);
    // The negative pid reaches bash, the judge and the rest of that group, as a terminal does on
    // Ctrl-C.
    kill(-shell, SIGINT);
    int status = 0;
    bool ended = ends_within_10_s(shell, status);
    std::string out = read_file(out_path);
    EXPECT_TRUE(ended) << out;
    EXPECT_EQ(out.find("went on"), std::string::npos) << out;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status << "\n" << out;
    expect_no_process_left(pid_dir);
    unlink(out_path.c_str());
}

// ---------------------------------------------------------------------------
// Ctrl-Z: the candidates stop with the judge, and no time counts while it is
// stopped. The candidate sleeps 0.5 s under a wall-clock backstop of 2 s;
// the judge is stopped for 3 s meanwhile.

std::string process_state(pid_t pid) {
    // The file reads like "4242 (candidate) T 1 ...". The name in parentheses may itself hold
    // blanks or a ")", so the last ")" is searched for and the state is the character two places
    // after it. A process that has gone gives an empty text, which equals no state.
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? "" : stat.substr(paren + 2, 1);
}

// candidates is the number of candidates that run at the same time; the test waits for that many
// pid files before it stops the judge. args must let all of them run together and must give the
// backstop of 2 s.
void stop_and_continue(const std::vector<std::string>& args, std::size_t candidates) {
    std::string pid_dir = temp_dir("stop");
    std::string out_path = pid_dir + ".out";
    pid_t judge = fork();
    ASSERT_GE(judge, 0);
    if (judge == 0) {
        setpgid(0, 0);
        setenv("CANDIDATE_PID_DIR", pid_dir.c_str(), 1);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        // The candidates record their host pids: outside a sandbox (tests/sandbox pauses inside one).
        std::vector<std::string> with_host_pids = args;
        // Added before with_candidate, which appends "--" and the program; after that it would
        // reach the candidate, which refuses flags it does not know.
        with_host_pids.push_back("--sandbox=off");
        std::vector<std::string> words = with_candidate(with_host_pids, {"--sleep=0.5"});
        words.insert(words.begin(), "factref-judge");
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        execv(JUDGE_PATH, argv.data());
        _exit(127);
    }
    setpgid(judge, judge);
    // Looks every 5 ms because a candidate sleeps for only 0.5 s after it has recorded its pid,
    // and the stop has to fall into that time.
    for (int tries = 0; tries < 1000 && files_in(pid_dir).size() < candidates; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(files_in(pid_dir).size(), candidates);
    kill(judge, SIGTSTP);
    int status = 0;
    // WUNTRACED makes waitpid return for a child that has stopped, too. Without it the call would
    // wait for the judge's end, which cannot come before the SIGCONT below.
    ASSERT_EQ(waitpid(judge, &status, WUNTRACED), judge);
    EXPECT_TRUE(WIFSTOPPED(status)) << status;
#if defined(__linux__)
    for (const std::string& name : files_in(pid_dir)) {
        pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        std::string state;
        // T is the state of a stopped process. The signal takes effect a little after it is sent,
        // so the state is polled for up to 1 s.
        for (int tries = 0; tries < 200 && (state = process_state(pid)) != "T"; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(state, "T") << "candidate " << pid << " goes on while the judge is stopped";
    }
#endif
    // Longer than the backstop of 2 s. If the pause counted, the candidates would be over their
    // limit on waking and the judge would end with 1 instead of 0.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    kill(judge, SIGCONT);
    ASSERT_EQ(waitpid(judge, &status, 0), judge);
    std::string out = read_file(out_path);
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    expect_no_process_left(pid_dir);
    unlink(out_path.c_str());
}

// One instance and no -j 2: the case in which the judge starts the candidate itself.
TEST(Stop, ALoneWorkerCountsNoTimeWhileStopped) {
    stop_and_continue({"--timeout=2", "--replay=examples:0"}, 1);
}

// Two instances for two workers, so both candidates run when the judge is stopped and the pause
// has to reach each of them through its launcher.
TEST(Stop, LaunchersCountNoTimeWhileStopped) {
    stop_and_continue({"--timeout=2", "-j", "2", "--families=hard", "--count=2"}, 2);
}

// ---------------------------------------------------------------------------
// CPU time, not wall time: four correct runs of 0.4 s of CPU each share one
// processor; each takes far more than its CPU limit of 1 s of wall time.
TEST(Limits, CorrectButSlowPassesUnderMoreJobsThanProcessors) {
    if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "no taskset";
    ChildInvocation invocation;
    invocation.path = "/usr/bin/taskset";
    // taskset keeps the judge and its children on processor 0. Four jobs of 0.4 s need 1.6 s of it
    // in all, so with the time shared evenly each ends only after about 1.6 s, beyond a limit of 1
    // s if wall time were counted.
    invocation.argv = {
        "taskset",         "-c",        "0",  JUDGE_PATH,     "-j",        "4", "--time-limit=1",
        "--families=hard", "--count=4", "--", CANDIDATE_PATH, "--burn=0.4"};
    invocation.stdin_file = "/dev/null";
    invocation.time_limit_seconds = 120;
    ChildResult result = run_child(invocation);
    ASSERT_EQ(result.end, ChildEnd::EXITED) << result.out << result.err;
    EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("\nall 4 instances passed\n"), std::string::npos) << result.out;
}

// The default -j is what the judge may run on, and --help says so.
TEST(Limits, DefaultJobsAreTheProcessorsItMayRunOn) {
    if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "no taskset";
    ChildInvocation invocation;
    invocation.path = "/usr/bin/taskset";
    // With one processor allowed, the default must be 1 whatever the machine has. This shows that
    // the judge asks for its affinity mask and not for the number of processors installed.
    invocation.argv = {"taskset", "-c", "0", JUDGE_PATH, "--help"};
    invocation.stdin_file = "/dev/null";
    invocation.time_limit_seconds = 60;
    ChildResult result = run_child(invocation);
    EXPECT_NE(result.out.find("(default 1: the processors / --cpus)"), std::string::npos) << result.out;
}

// ---------------------------------------------------------------------------
// Reports that lead to the fault

// A message without its line feed fails a lone sign: the shrunk input keeps
// the sign where reading stops, not a missing 0 (the same message).
TEST(Shrinking, KeepsTheTokenWhereReadingStops) {
    JudgeRun run =
        run_judge(with_candidate({"--families=malformed", "--count=12"}, {"--error-without-line-feed"}));
    EXPECT_EQ(run.status, 1) << run.out;
    // Picks out the instances with a lone sign among all the failures and captures the shrunk
    // input as the report shows it, escaped and between quotes.
    std::regex sign(
        "FAIL malformed:[0-9]+: wrong standard error\n  instance: a lone sign after [0-9]+ numbers?\n"
        "  input:    \"([^\n]*)\"");
    int signs = 0;
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), sign); it != std::sregex_iterator();
         ++it) {
        ++signs;
        // The input must start with the sign: no number may stand before it, and at most a 0 may
        // follow. "- 0" fits while "5 - 0" does not. An empty input would give the same message
        // for another reason and does not fit either.
        EXPECT_TRUE(std::regex_match((*it)[1].str(), std::regex("[-+][^0-9]*(0[^0-9]*)?"))) << (*it)[1];
    }
    // Without at least one match the loop above would have checked nothing.
    EXPECT_GE(signs, 1) << run.out;
    // The other failures show the whole instance when shrinking is off.
    JudgeRun whole = run_judge(
        with_candidate({"--families=malformed", "--count=12", "--no-shrink"}, {"--error-without-line-feed"}));
    EXPECT_EQ(whole.out.find("shrunk from"), std::string::npos) << whole.out;
}

// The printed replay line, run by a shell, repeats the verdict: it names the
// judge as invoked and every option that changes the verdict.
TEST(Replay, ThePrintedLineGivesTheSameVerdict) {
    ChildInvocation invocation;
    invocation.path = JUDGE_PATH;
    // argv[0] is the full path, so the printed line can be run as it is. The timeout is given as
    // two words on purpose: the replay line is expected to write it as --timeout=30.
    invocation.argv = {JUDGE_PATH, "--families=hard", "--count=4",         "--timeout",
                       "30",       "--memory=512",    "--ignore-stderr",   "--time-limit=hard:3",
                       "--",       CANDIDATE_PATH,    "--remainder-missed"};
    invocation.stdin_file = "/dev/null";
    invocation.time_limit_seconds = 120;
    ChildResult first = run_child(invocation);
    std::smatch failure;
    // Two patterns, because the first failure may stand at the very start of the output or after a
    // line feed. The lazy middle group stops at the nearest replay line, so group 1, the verdict,
    // and group 3, the command, belong to the same failure.
    ASSERT_TRUE(
        std::regex_search(first.out, failure,
                          std::regex("\nFAIL (hard:[0-9]+: [^\n]*)\n(.*\n)*?  replay:   ([^\n]*)\n")) ||
        std::regex_search(first.out, failure,
                          std::regex("^FAIL (hard:[0-9]+: [^\n]*)\n(.*\n)*?  replay:   ([^\n]*)\n")))
        << first.out;
    std::string line = failure[3].str();
    // The options that bear on the verdict are repeated; --families and --count are gone, since
    // --replay names the one instance.
    EXPECT_EQ(
        line.rfind(std::string(JUDGE_PATH) + " --timeout=30 --memory=512 --ignore-stderr --time-limit=hard:3 "
                                             "--replay=hard:",
                   0),
        0u)
        << line;
    // The same invocation is used again, now with a shell that reads the line as a user would
    // paste it, so the quoting of the line is tested as well.
    invocation.path = "/bin/sh";
    invocation.argv = {"sh", "-c", line};
    ChildResult again = run_child(invocation);
    EXPECT_EQ(again.exit_status, 1) << again.out;
    EXPECT_EQ(again.out.rfind("FAIL " + failure[1].str() + "\n", 0), 0u) << again.out;
}

// A replay is meant to be looked at, so it shows the instance even when nothing failed; a family
// run that passes starts with the table at once. The closing line uses the singular.
TEST(Replay, APassingInstanceSaysPassedAndShowsIt) {
    JudgeRun run = run_judge(with_candidate({"--replay=examples:0"}, {}));
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.rfind("PASS examples:0: passed\n"
                            "  instance: 10 and 4: the run of the assignment text\n"
                            "  input:    \"10 4 0\\n\"\n"
                            "  replay:   factref-judge --replay=examples:0 -- ",
                            0),
              0u)
        << run.out;
    EXPECT_NE(run.out.find("\n1 instance passed\n"), std::string::npos) << run.out;
}

// The candidate creates a mark in dir on its first run and ends with status 3 and no output, hence
// "wrong output". Later runs find the mark and answer rightly, so the judge's second try passes
// and the failure is called flaky, but it still counts. With one worker the first run is
// examples:0.
TEST(Report, AFailureThatDoesNotRepeatIsFlaky) {
    std::string dir = temp_dir("flaky");
    // The candidate keeps its state in dir, which a sandbox would hide.
    JudgeRun run =
        run_judge(with_candidate({"--families=examples", "-j", "1", "--sandbox=off"}, {"--flaky=" + dir}));
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.out.rfind("FAIL examples:0: wrong output\n", 0), 0u) << run.out;
    EXPECT_NE(
        run.out.find("\n  flaky:    passed when run again: the program does not fail the same way every "
                     "time\n"),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\n1 of 16 instances failed\n"), std::string::npos) << run.out;
    unlink((dir + "/failed-once").c_str());
    rmdir(dir.c_str());
}

// With three workers other instances are under way when the third failure comes, so the number
// that ran is left open. The number of failures reported must be exactly 3, even if one of those
// others fails too.
TEST(Report, MaxFailuresStopsTheRun) {
    JudgeRun run = run_judge(with_candidate({"--families=hard", "--count=40", "--max-failures=3", "-j", "3"},
                                            {"--remainder-missed"}));
    EXPECT_EQ(run.status, 1) << run.out;
    std::regex fail("(^|\n)FAIL ");
    EXPECT_EQ(
        std::distance(std::sregex_iterator(run.out.begin(), run.out.end(), fail), std::sregex_iterator()), 3)
        << run.out;
    EXPECT_TRUE(std::regex_search(
        run.out,
        std::regex("\nstopped after 3 failing instances \\(--max-failures=3\\); [0-9]+ of 40 instances "
                   "ran\n$")))
        << run.out;
}

// Long inputs go where --save-inputs says, under names that two runs do not share.
TEST(Report, SavedInputsGetNamesOfTheirOwn) {
    std::string dir = temp_dir("saved");
    std::vector<std::string> names;
    // Two runs with the same options fail on the same instance, so a name built from the family
    // and seed alone would repeat and the second file would replace the first.
    for (int run_number = 0; run_number < 2; ++run_number) {
        JudgeRun run = run_judge(with_candidate(
            {"--families=volume", "--count=1", "--no-shrink", "--save-inputs=" + dir}, {"--stop-early"}));
        std::smatch saved;
        ASSERT_TRUE(std::regex_search(run.out, saved,
                                      std::regex("\n  input:    saved in ([^ ]+) \\(([0-9]+) bytes\\)\n")))
            << run.out;
        EXPECT_EQ(saved[1].str().rfind(dir + "/factref-judge-volume-", 0), 0u) << saved[1];
        EXPECT_EQ(std::to_string(read_file(saved[1].str()).size()), saved[2].str());
        names.push_back(saved[1].str());
    }
    EXPECT_NE(names[0], names[1]);
    for (const std::string& name : files_in(dir)) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

// Without --save-inputs the long inputs of a run go into one directory of
// its own under TMPDIR, made only when one is saved.
TEST(Report, SavedInputsOfARunShareADirectoryOfItsOwn) {
    // Made before TMPDIR is changed, so it lies in the usual place and then serves as the whole
    // temporary area of both runs below.
    std::string tmp = temp_dir("tmp");
    std::string tmp_before = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", tmp.c_str(), 1);
    // The control run has an equally long input but no failure, so nothing is saved and no
    // directory may appear.
    JudgeRun passing = run_judge(with_candidate({"--families=volume", "--count=1"}, {}));
    EXPECT_EQ(passing.status, 0) << passing.out;
    EXPECT_TRUE(files_in(tmp).empty()) << "a run that saved nothing made a directory";
    JudgeRun run = run_judge(with_candidate({"--families=volume", "--no-shrink"}, {"--stop-early"}));
    if (tmp_before.empty()) {
        unsetenv("TMPDIR");
    } else {
        setenv("TMPDIR", tmp_before.c_str(), 1);
    }
    EXPECT_EQ(run.status, 1) << run.out;
    std::vector<std::string> dirs = files_in(tmp);
    ASSERT_EQ(dirs.size(), 1u);
    std::string run_dir = tmp + "/" + dirs[0];
    // Group 1 is the directory, group 2 the file's name, which may hold no slash, and group 3 the
    // size. Splitting the path this way lets each file be traced to the one directory found on
    // disk.
    std::regex saved_line(
        "\n  input:    saved in ([^ ]+)/(factref-judge-volume-[0-9]+-[^ /]+\\.in) \\(([0-9]+) bytes\\)\n");
    std::size_t saved = 0;
    for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), saved_line);
         it != std::sregex_iterator(); ++it) {
        ++saved;
        EXPECT_EQ((*it)[1].str(), run_dir);
        EXPECT_EQ(std::to_string(read_file(run_dir + "/" + (*it)[2].str()).size()), (*it)[3].str());
    }
    // The count of matched lines guards the loop: no match at all would otherwise pass. Without
    // --count the family has 2 instances, so 2 files share the directory.
    EXPECT_EQ(saved, 2u) << run.out;  // each of the 2 instances of volume
    EXPECT_EQ(files_in(run_dir).size(), 2u);
    for (const std::string& name : files_in(run_dir)) unlink((run_dir + "/" + name).c_str());
    rmdir(run_dir.c_str());
    rmdir(tmp.c_str());
}

// ---------------------------------------------------------------------------
// Writing the report

struct OutputFailure {
    std::vector<std::string> args;
    ChildStdout stdout_mode;
    const char* message;
};

TEST(CommandLine, AFailedWriteToStandardOutputIsStatusTwo) {
    // Writing to /dev/full fails with ENOSPC. Small outputs may sit in a buffer until the end, so
    // the judge has to notice a failure at the last flush as well as during a write.
    const OutputFailure failures[] = {
        {{"--list"}, ChildStdout::DEV_FULL, "No space left on device"},
        {{"--help"}, ChildStdout::DEV_FULL, "No space left on device"},
        {{"--replay=examples:0", "--", FACTREF_PATH}, ChildStdout::DEV_FULL, "No space left on device"},
        {{"--list"}, ChildStdout::BROKEN_PIPE, "Broken pipe"},
    };
    for (const OutputFailure& failure : failures) {
        ChildInvocation invocation;
        invocation.path = JUDGE_PATH;
        invocation.argv = {"factref-judge"};
        invocation.argv.insert(invocation.argv.end(), failure.args.begin(), failure.args.end());
        invocation.stdin_file = "/dev/null";
        invocation.stdout_mode = failure.stdout_mode;
        invocation.time_limit_seconds = 60;
        ChildResult result = run_child(invocation);
        // By default SIGPIPE ends a process that writes to a pipe without a reader. EXITED
        // therefore shows that the judge met the broken pipe as an error and could still name it.
        ASSERT_EQ(result.end, ChildEnd::EXITED) << failure.args[0];
        EXPECT_EQ(result.exit_status, 2) << failure.args[0];
        EXPECT_EQ(result.err,
                  std::string("factref-judge: cannot write to standard output: ") + failure.message + "\n");
    }
}

TEST(CommandLine, VersionAndAWarningForJudgeOptionsAfterTheProgram) {
    JudgeRun version = run_judge({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("factref-judge [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << version.out;
    // The option comes after the program, so it is the program's argument. The judge only warns:
    // the run goes on and passes with status 0, and the warning is the one line on standard error.
    JudgeRun late = run_judge({"--replay=examples:0", MEMORY_FOR_FACTREF, "--", FACTREF_PATH, "--timeout=5"});
    EXPECT_EQ(late.status, 0) << late.out;
    EXPECT_EQ(late.err,
              std::string("factref-judge: warning: '--timeout=5' comes after PROGRAM, so it goes to ") +
                  FACTREF_PATH + ", not to factref-judge\n");
}

}  // namespace
