// Which run results make a program one that cannot start, and the line that
// says why: the messages of the shells and of env that name a missing path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "judge/engine.hpp"
#include "proc/files.hpp"

namespace {

struct StartCase {
    const char* name;
    ChildEnd end;
    int status;  // EXITED: the exit status; NOT_STARTED: the errno
    long long read_bytes;
    const char* err;
    bool sandboxed;
    const char* line;               // empty: the run shows no start failure
    const char* program = nullptr;  // PROGRAM's text; null: /dev/null, no #! line
};

const char* const SH_OUTSIDE =
    "cannot start 'sol': /bin/sh is not in the sandbox's view (--visible=/bin shows it, "
    "or --sandbox=off)";

const StartCase START_CASES[] = {
    {"dash_exec", ChildEnd::EXITED, 127, 0, "/run/work/sol: 2: exec: /bin/sh: not found\n", true, SH_OUTSIDE},
    {"bash_bad_interpreter", ChildEnd::EXITED, 126, 0,
     "bash: ./sol: /bin/sh: bad interpreter: No such file or directory\n", true, SH_OUTSIDE},
    {"env_bare_name", ChildEnd::EXITED, 127, 0, "/usr/bin/env: 'sh': No such file or directory\n", true,
     SH_OUTSIDE},
    {"second_line", ChildEnd::EXITED, 127, 0, "warming up\nsh: 1: /bin/sh: not found\n", true, SH_OUTSIDE},
    {"read_its_input", ChildEnd::EXITED, 127, 5, "sh: 1: /bin/sh: not found\n", true, ""},
    {"no_sandbox", ChildEnd::EXITED, 127, 0, "sh: 1: /bin/sh: not found\n", false, ""},
    {"missing_everywhere", ChildEnd::EXITED, 127, 0, "sh: 1: /nonexistent/python3: not found\n", true, ""},
    {"another_status", ChildEnd::EXITED, 1, 0, "sh: 1: /bin/sh: not found\n", true, ""},
    {"no_path_named", ChildEnd::EXITED, 127, 0, "Segmentation fault\n", true, ""},
    {"exec_format", ChildEnd::NOT_STARTED, ENOEXEC, 0, "", true, "cannot start 'sol': Exec format error"},
    {"permission", ChildEnd::NOT_STARTED, EACCES, 0, "", false, "cannot start 'sol': Permission denied"},
    // execve's ENOENT: PROGRAM's #! interpreter is missing, or not in the view.
    {"interpreter_outside", ChildEnd::NOT_STARTED, ENOENT, 0, "", true, SH_OUTSIDE, "#!/bin/sh -e\n"},
    {"interpreter_nowhere", ChildEnd::NOT_STARTED, ENOENT, 0, "", false,
     "cannot start 'sol': its interpreter /nonexistent/python3 does not exist", "#! /nonexistent/python3\n"},
    {"interpreter_nowhere_boxed", ChildEnd::NOT_STARTED, ENOENT, 0, "", true,
     "cannot start 'sol': its interpreter /nonexistent/python3 does not exist", "#!/nonexistent/python3\n"},
    {"program_outside", ChildEnd::NOT_STARTED, ENOENT, 0, "", true,
     "cannot start 'sol': /dev/null is not in the sandbox's view (--visible=/dev shows it, or "
     "--sandbox=off)"},
    {"program_missing_unboxed", ChildEnd::NOT_STARTED, ENOENT, 0, "", false,
     "cannot start 'sol': No such file or directory"},
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class CannotStartLine : public testing::TestWithParam<StartCase> {};

TEST_P(CannotStartLine, NamesThePathThatTheViewLacks) {
    const StartCase& c = GetParam();
    std::string path_before = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    setenv("PATH", "/bin", 1);  // env's bare name is looked for on PATH
    JudgeOptions options;
    options.program = {"sol"};
    ::Setup setup;  // the judge's, not gtest's Test::Setup
    setup.options = &options;
    setup.path = "/dev/null";
    std::string dir;
    if (c.program != nullptr) {
        std::string pattern = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                              "/start-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        setup.path = dir + "/sol";
        std::ofstream(setup.path) << c.program;
    }
    setup.sandboxed = c.sandboxed;
    ChildResult result;
    result.end = c.end;
    if (c.end == ChildEnd::NOT_STARTED) {
        result.start_error = c.status;
    } else {
        result.exit_status = c.status;
    }
    result.stdin_offset = c.read_bytes;
    result.err = c.err;
    EXPECT_EQ(cannot_start_line(setup, result), c.line);
    setenv("PATH", path_before.c_str(), 1);
    if (!dir.empty()) {
        unlink(setup.path.c_str());
        rmdir(dir.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Results, CannotStartLine, testing::ValuesIn(START_CASES),
                         [](const testing::TestParamInfo<StartCase>& param) { return param.param.name; });

// The one PATH search of the judge, grading and the sandbox's view.
TEST(SearchPath, FindsAsExecvpDoes) {
    const char* before = std::getenv("PATH");
    std::string saved = before != nullptr ? before : "";
    unsetenv("PATH");
    EXPECT_EQ(search_path_dirs(), (std::vector<std::string>{"/usr/local/bin", "/usr/bin", "/bin"}));
    setenv("PATH", "/nonexistent::/bin", 1);
    EXPECT_EQ(search_path_dirs(), (std::vector<std::string>{"/nonexistent", ".", "/bin"}));
    EXPECT_EQ(find_in_path("sh"), "/bin/sh");
    EXPECT_EQ(find_in_path("no-such-program-in-path-xyz"), "");
    EXPECT_EQ(find_in_path("/bin/sh"), "/bin/sh");  // a path is not searched for
    EXPECT_EQ(find_in_path("/dev/null"), "");       // not an executable regular file
    EXPECT_EQ(find_in_path(""), "");
    if (before != nullptr) {
        setenv("PATH", saved.c_str(), 1);
    } else {
        unsetenv("PATH");
    }
}

}  // namespace
