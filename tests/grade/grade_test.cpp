// Grading a class as a process: a class of three (correct, faulty, not
// compiling) made from examples/class; its table, points, feedback, csv and
// json (read by python3), shards and their merge, bad input, and the html
// page in a headless browser.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "grade/grade.hpp"
#include "proc/child.hpp"

namespace {

struct Ran {
    ChildEnd end;
    int status;
    std::string out;
    std::string err;
    std::string notice;  // "no sandbox: ..." where the kernel forbids one, taken out of out or err
};

// The notice line a grading run prints first where it runs without a sandbox.
std::string take_notice(std::string& text) {
    if (text.rfind("no sandbox: ", 0) != 0) return "";
    std::size_t end = text.find('\n');
    std::string notice = text.substr(0, end);
    text.erase(0, end == std::string::npos ? text.size() : end + 1);
    return notice;
}

// Runs a command in dir with TMPDIR=tmp (when given).
Ran run_in(const std::string& dir, const std::string& tmp, std::vector<std::string> command,
           double seconds = 150) {
    ChildInvocation invocation;
    invocation.path = "/bin/sh";
    invocation.argv = {"sh", "-c", "cd \"$0\" && TMPDIR=\"$1\" && export TMPDIR && shift && exec \"$@\"", dir,
                       tmp.empty() ? "/tmp" : tmp};
    invocation.argv.insert(invocation.argv.end(), command.begin(), command.end());
    invocation.stdin_mode = ChildStdin::REGULAR_FILE;
    invocation.stdin_file = "/dev/null";
    invocation.time_limit_seconds = seconds;
    invocation.output_limit_bytes = 64 << 20;
    ChildResult result = run_child(invocation);
    Ran ran{result.end, result.exit_status, result.out, result.err, ""};
    ran.notice = take_notice(ran.out);
    if (ran.notice.empty()) ran.notice = take_notice(ran.err);
    return ran;
}

Ran judge(const std::string& dir, std::vector<std::string> args, const std::string& tmp = "") {
    args.insert(args.begin(), JUDGE_PATH);
    return run_in(dir, tmp, args);
}

std::string make_dir(const char* what) {
    std::string pattern = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                          "/grade-test-" + what + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    EXPECT_NE(mkdtemp(name.data()), nullptr);
    return name.data();
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* handle = opendir(dir.c_str())) {
        while (dirent* entry = readdir(handle)) {
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        }
        closedir(handle);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The class of three, and the judge options every test grades it with.
const char* const CORRECT = "sieve.c";
const char* const FAULTY = "int-overflow.c";
const char* const BROKEN = "syntax-error.c";
const std::vector<std::string> FAMILIES = {"--families=examples,edge,malformed", "--count=10", "-j", "4"};

std::string class_of_three() {
    static std::string dir;
    if (!dir.empty()) return dir;
    dir = make_dir("class");
    for (const char* name : {CORRECT, FAULTY, BROKEN})
        write_file(dir + "/" + name, read_file(std::string(CLASS_DIR) + "/" + name));
    return dir;
}

std::vector<std::string> grading(std::vector<std::string> args) {
    std::vector<std::string> all = {"--grade=" + class_of_three()};
    all.insert(all.end(), FAMILIES.begin(), FAMILIES.end());
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// The cells "passed/failed" of the families in a row of the table.
std::vector<std::pair<int, int>> family_cells(const std::string& row, std::size_t families) {
    std::vector<std::string> words;
    std::istringstream in(row);
    for (std::string word; in >> word;) words.push_back(word);
    std::vector<std::pair<int, int>> cells;
    for (std::size_t i = 3; i < 3 + families && i < words.size(); ++i) {
        std::size_t slash = words[i].find('/');
        if (slash == std::string::npos) break;
        cells.push_back({std::stoi(words[i].substr(0, slash)), std::stoi(words[i].substr(slash + 1))});
    }
    return cells;
}

// ---------------------------------------------------------------------------

TEST(Grading, TableFeedbackCsvAndJsonOfAClass) {
    std::string out_dir = make_dir("out");
    std::string tmp = make_dir("tmp");
    Ran run = judge(
        out_dir, grading({"--feedback=feedback", "--report=csv:class.csv", "--report=json:class.json"}), tmp);
    ASSERT_EQ(run.end, ChildEnd::EXITED) << run.err;
    EXPECT_EQ(run.status, GRADE_NOT_FULL) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    EXPECT_TRUE(std::regex_match(lines[0],
                                 std::regex("name +build +points +examples +edge +malformed +first failure")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("int-overflow\\.c +ok +[0-9.]+/3 .* examples:[0-9]+ wrong output")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("sieve\\.c +ok +3/3 +16/0 +41/0 +10/0 +-")))
        << lines[2];
    EXPECT_TRUE(std::regex_match(
        lines[3],
        std::regex("syntax-error\\.c +failed +0/3 +- +- +- +build failed: syntax-error\\.c:[0-9]+:[0-9]+: "
                   "error: .*")))
        << lines[3];
    EXPECT_EQ(lines[4], "(per family: passed/failed instances; scoring fraction)");
    EXPECT_TRUE(std::regex_match(
        lines[5], std::regex("3 submissions, 2 built, 1 with full marks, median [0-9.]+ of 3 points")))
        << lines[5];

    // Nothing written but the outputs asked for; the temporary directory is left empty.
    EXPECT_EQ(entries(out_dir), (std::vector<std::string>{"class.csv", "class.json", "feedback"}));
    EXPECT_EQ(entries(tmp), std::vector<std::string>{});
    EXPECT_EQ(entries(out_dir + "/feedback"),
              (std::vector<std::string>{"int-overflow.c.txt", "sieve.c.txt", "syntax-error.c.txt"}));
    std::string correct = read_file(out_dir + "/feedback/sieve.c.txt");
    EXPECT_EQ(
        correct.rfind("Submission sieve.c: 3 of 3 points (scoring: fraction)\n\nBuild: ok\n  cc -std=c11", 0),
        0u)
        << correct;
    EXPECT_EQ(correct.find("FAIL"), std::string::npos) << correct;
    std::string faulty = read_file(out_dir + "/feedback/int-overflow.c.txt");
    EXPECT_TRUE(std::regex_search(
        faulty, std::regex("\nFAIL examples:[0-9]+: wrong output\n  instance: .*\n  input:    \".*\n"
                           "  replay:   [^ ]*factref-judge .*--replay=examples:[0-9]+ -- "
                           "\\./int-overflow\n(  [a-z]+: +.*\n)*    line [0-9]+ of standard output:\n")))
        << faulty;
    std::string broken = read_file(out_dir + "/feedback/syntax-error.c.txt");
    EXPECT_NE(broken.find("Build: failed\n"), std::string::npos) << broken;
    EXPECT_TRUE(
        std::regex_search(broken, std::regex("\nNot judged: syntax-error\\.c:[0-9]+:[0-9]+: error: ")))
        << broken;

    write_file(out_dir + "/table.txt", run.out);
    Ran check = run_in(out_dir, "", {"python3", CHECK_SCRIPT, "class.csv", "class.json", "table.txt"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "ok: 3 submissions, 3 families\n") << check.err;
}

struct ScoringCase {
    const char* scoring;
    const char* points;  // --points
    double maximum;
};

const ScoringCase SCORING_CASES[] = {
    {"fraction", "", 3},
    {"all", "", 3},
    {"fraction", "examples:2,edge:0.5", 3.5},
    {"all", "examples:2,edge:0.5", 3.5},
};

TEST(Grading, PointsUnderBothScorings) {
    for (const ScoringCase& c : SCORING_CASES) {
        SCOPED_TRACE(std::string(c.scoring) + " " + c.points);
        std::vector<std::string> args = {std::string("--scoring=") + c.scoring};
        if (*c.points != '\0') args.push_back(std::string("--points=") + c.points);
        Ran run = judge(make_dir("scoring"), grading(args));
        std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), 6u) << run.out << run.err;
        double weights[3] = {1, 1, 1};
        if (*c.points != '\0') weights[0] = 2, weights[1] = 0.5;
        for (int row = 1; row <= 3; ++row) {
            std::vector<std::pair<int, int>> cells = family_cells(lines[static_cast<std::size_t>(row)], 3);
            double expected = 0;
            for (std::size_t f = 0; f < cells.size() && f < 3; ++f) {
                double share = static_cast<double>(cells[f].first) / (cells[f].first + cells[f].second);
                if (std::string(c.scoring) == "all") share = cells[f].second == 0 ? 1 : 0;
                expected += weights[f] * share;
            }
            std::string shown = points_text(expected) + "/" + points_text(c.maximum);
            EXPECT_NE(lines[static_cast<std::size_t>(row)].find(" " + shown + " "), std::string::npos)
                << lines[static_cast<std::size_t>(row)] << " should show " << shown;
        }
        EXPECT_NE(lines[3].find(" 0/" + points_text(c.maximum) + " "), std::string::npos) << lines[3];
        EXPECT_NE(lines[2].find(" " + points_text(c.maximum) + "/" + points_text(c.maximum) + " "),
                  std::string::npos)
            << lines[2];
    }
}

TEST(Grading, ShardsMergeIntoTheWholeClass) {
    std::string dir = make_dir("shards");
    Ran whole = judge(dir, grading({"--report=json:whole.json"}));
    Ran first = judge(dir, grading({"--shard=1/2", "--report=json:part1.json"}));
    Ran second = judge(dir, grading({"--shard=2/2", "--report=json:part2.json"}));
    EXPECT_NE(first.out.find("\n1 submission (part 1/2), 1 built"), std::string::npos) << first.out;
    EXPECT_NE(second.out.find("\n2 submissions (part 2/2), 1 built"), std::string::npos) << second.out;
    Ran merged = judge(dir, {"--merge=part2.json,part1.json", "--report=json:merged.json"});
    EXPECT_EQ(merged.status, GRADE_NOT_FULL) << merged.err;
    EXPECT_EQ(merged.out, whole.out);
    Ran html = judge(dir, {"--merge=part1.json,part2.json", "--report=html"});
    EXPECT_EQ(std::count(html.out.begin(), html.out.end(), '\n') > 10, true);
    EXPECT_NE(html.out.find("<tr class=\"student\"><td class=\"name\" data-value=\"sieve.c\">"),
              std::string::npos);
}

TEST(Feedback, ASecretCaseShowsItsNameAndVerdictOnly) {
    ClassRecord record;
    record.families = {{"teacher", 1}};
    StudentRecord student;
    student.name = "ada";
    student.build.ok = true;
    student.families = {{"teacher", 2, 0, 2, 0, 1}};
    InstanceRecord open_case;
    open_case.family = "teacher";
    open_case.case_name = "data/sample/one";
    open_case.verdict = Verdict::WRONG_OUTPUT;
    open_case.detail = "wrong output";
    open_case.detailed = true;
    open_case.shown_input = "\"777777\\n0\\n\"";
    open_case.differences = "    line 2 of standard output:\n      expected: 7 x 111111\n";
    InstanceRecord secret_case = open_case;
    secret_case.case_name = "data/secret/two";
    secret_case.secret = true;
    secret_case.shown_input = "\"31415926535\\n0\\n\"";
    secret_case.description = "the secret one";
    secret_case.replay = "factref-judge --replay=teacher/data/secret/two -- ./ada";
    secret_case.differences = "    line 2 of standard output:\n      expected: 5 x 6283185307\n";
    student.results = {open_case, secret_case};
    score_student(record, student);
    std::string text = feedback_text(record, student);
    EXPECT_NE(text.find("FAIL teacher/data/sample/one: wrong output\n"), std::string::npos) << text;
    EXPECT_NE(text.find("777777"), std::string::npos) << text;
    EXPECT_NE(
        text.find("FAIL teacher/data/secret/two: wrong output\n  (a secret case: its input is not shown)\n"),
        std::string::npos)
        << text;
    for (const char* hidden : {"31415926535", "6283185307", "the secret one", "--replay=teacher/data/secret"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " in\n" << text;
}

TEST(Grading, SecretTestsStayOutOfTheFeedback) {
    std::string dir = make_dir("secret");
    for (const char* sub : {"/teacher", "/teacher/data", "/teacher/data/secret", "/teacher/data/sample"})
        mkdir((dir + sub).c_str(), 0755);
    write_file(dir + "/teacher/data/secret/big.in", "4294967311\n0\n");  // above 2^32: an int cannot hold it
    write_file(dir + "/teacher/data/sample/small.in", "12\n0\n");
    Ran run = judge(dir, grading({"--secret-tests=teacher", "--feedback=feedback"}));
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out << run.err;
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(" malformed +teacher +first failure$"))) << lines[0];
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(" 1/1 +examples:"))) << lines[1];
    std::string faulty = read_file(dir + "/feedback/int-overflow.c.txt");
    EXPECT_NE(
        faulty.find(
            "\nFAIL teacher/data/secret/big: wrong output\n  (a secret case: its input is not shown)\n"),
        std::string::npos)
        << faulty;
    EXPECT_EQ(faulty.find("4294967311"), std::string::npos) << faulty;
}

// ---------------------------------------------------------------------------

struct BadCase {
    const char* name;
    std::vector<std::string> args;  // $D: a directory prepared for the case
    const char* message;            // the one line on standard error, $D replaced
};

// A submission that cannot start gets one "cannot start" row with the
// judge's line, never a "wrong output" per instance; the others are graded.
TEST(Grading, ASubmissionThatCannotStartIsOneRow) {
    std::string dir = make_dir("cannot-start");
    write_file(dir + "/" + CORRECT, read_file(std::string(CLASS_DIR) + "/" + CORRECT));
    write_file(dir + "/hw.sh", "#!/nonexistent/factref-test-interpreter\necho 1\n", 0755);
    std::string out_dir = make_dir("cannot-start-out");
    // Without the sandbox: where the program runs as another user is another test's concern.
    Ran run =
        judge(out_dir, {"--grade=" + dir, "--families=examples", "--feedback=feedback", "--sandbox=off"});
    ASSERT_EQ(run.end, ChildEnd::EXITED) << run.err;
    EXPECT_EQ(run.status, GRADE_NOT_FULL) << run.out << run.err;
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    EXPECT_TRUE(
        std::regex_match(lines[1], std::regex("hw\\.sh +ok +0/1 +- +cannot start '" + dir +
                                              "/hw\\.sh': its interpreter "
                                              "/nonexistent/factref-test-interpreter does not exist")))
        << lines[1];
    EXPECT_EQ(run.out.find("wrong output"), std::string::npos) << run.out;
    std::string feedback = read_file(out_dir + "/feedback/hw.sh.txt");
    EXPECT_NE(feedback.find("Not judged: cannot start '"), std::string::npos) << feedback;
    EXPECT_EQ(feedback.find("FAIL"), std::string::npos) << feedback;
    for (const std::string& name : entries(out_dir + "/feedback"))
        unlink((out_dir + "/feedback/" + name).c_str());
    rmdir((out_dir + "/feedback").c_str());
    rmdir(out_dir.c_str());
    for (const std::string& name : entries(dir)) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

TEST(Grading, BadInputIsOneLineAndStatusTwo) {
    std::string d = make_dir("bad");
    mkdir((d + "/empty").c_str(), 0755);
    mkdir((d + "/odd").c_str(), 0755);
    write_file(d + "/odd/notes.txt", "not a submission\n");
    mkdir((d + "/one").c_str(), 0755);
    write_file(d + "/one/sieve.c", read_file(std::string(CLASS_DIR) + "/sieve.c"));
    for (const char* seed : {"1", "2"}) {
        Ran part = judge(d, {"--grade=one", "--families=examples", std::string("--seed=") + seed,
                             std::string("--report=json:seed") + seed + ".json"});
        ASSERT_EQ(part.status, 0) << part.out << part.err;
    }
    Ran big = judge(d, {"--grade=one", "--big", "--families=examples", "--seed=1", "--report=json:big.json"});
    ASSERT_EQ(big.end, ChildEnd::EXITED) << big.err;
    const BadCase cases[] = {
        {"missing",
         {"--grade=$D/none"},
         "cannot read the class directory '$D/none': No such file or directory"},
        {"empty", {"--grade=$D/empty"}, "the class directory '$D/empty' holds no submission"},
        {"neither",
         {"--grade=$D/odd"},
         "'$D/odd/notes.txt' is neither an executable, nor a .c, .cpp, .cc or .py source, nor a directory"},
        {"no {out}",
         {"--grade=$D/one", "--build=c:cc -o prog {src}"},
         "the build command in '--build=c:cc -o prog {src}' has no {out}: it must name the executable it "
         "writes"},
        {"points family",
         {"--grade=$D/one", "--families=examples,edge", "--points=examples:2,volume:3"},
         "--points names family 'volume', which is not in this run (examples, edge)"},
        {"merge variants",
         {"--merge=$D/seed1.json,$D/big.json"},
         "'$D/big.json' is a report of another variant than '$D/seed1.json'"},
        {"merge seeds",
         {"--merge=$D/seed1.json,$D/seed2.json"},
         "'$D/seed2.json' was graded with another seed or count than '$D/seed1.json'"},
        {"merge twice",
         {"--merge=$D/seed1.json,$D/seed1.json"},
         "submission 'sieve.c' is in two of the reports"},
        {"program",
         {"--grade=$D/one", "--", "./a.out"},
         "grading takes no PROGRAM ('--'): every entry of the --grade directory is one"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (std::string arg : c.args) args.push_back(std::regex_replace(arg, std::regex("\\$D"), d));
        Ran run = judge(d, args);
        EXPECT_EQ(run.status, GRADE_USAGE);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "factref-judge: " + std::regex_replace(c.message, std::regex("\\$D"), d) + "\n");
    }
}

// Hostile builds, one row each: each costs its own points and nothing else,
// and nothing the build writes outside the sandbox's scratch reaches the
// host. The isolation rows need the sandbox; where the kernel forbids it
// they are left out and the test skips with the reason.
// Ctrl-C in the middle of a class: grading ends every run and dies by the
// signal, so that a shell loop around it stops, and leaves no file behind.
TEST(Grading, AnInterruptEndsItByTheSameSignal) {
    std::string dir = make_dir("interrupt");
    std::string tmp = make_dir("interrupt-tmp");
    write_file(dir + "/endless.c", read_file(std::string(CLASS_DIR) + "/endless.c"));
    pid_t grading_pid = fork();
    ASSERT_GE(grading_pid, 0);
    if (grading_pid == 0) {
        setenv("TMPDIR", tmp.c_str(), 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(JUDGE_PATH, "factref-judge", ("--grade=" + dir).c_str(), "--families=hard", "-j", "2",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Long enough to build and start the endless instances.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    kill(grading_pid, SIGINT);
    int status = 0;
    bool ended = false;
    for (int tries = 0; tries < 1000 && !ended; ++tries) {
        ended = waitpid(grading_pid, &status, WNOHANG) == grading_pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill(grading_pid, SIGKILL);
        waitpid(grading_pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(entries(tmp), std::vector<std::string>{});
}

struct HostileBuild {
    const char* name;
    std::vector<std::pair<std::string, std::string>>
        files;        // under the submission's directory; "" for a file
    const char* row;  // the expected row of the class table
    bool needs_sandbox;
};

TEST(Grading, HostileBuildsCostOnlyTheirOwnPoints) {
    std::string dir = make_dir("hostile");
    std::string outside = make_dir("outside");
    const char* home = std::getenv("HOME");
    std::string home_file =
        home != nullptr && *home == '/' ? std::string(home) + "/factref-grade-test-written" : "";
    std::string sieve = read_file(std::string(CLASS_DIR) + "/sieve.c");
    std::string writes = "\t-touch " + dir + "/written " + outside + "/written" +
                         (home_file.empty() ? "" : " " + home_file) + "\n";
    const std::vector<HostileBuild> table = {
        {"crash-build",
         {{"Makefile", "all:\n\tkill -SEGV $$$$\n"}},
         "crash-build +failed +0/1 +- +build failed: .*",
         false},
        {"spin-build.c",
         {{"", "#include \"/dev/zero\"\n"}},
         "spin-build\\.c +failed +0/1 +- +build failed: .*",
         false},
        {"writes-outside",
         {{"Makefile", "all:\n" + writes + "\tcc -O2 -o prog sieve.c\n"}, {"sieve.c", sieve}},
         "writes-outside +ok +1/1 +16/0 +-",
         true},
        {"fork-bomb",
         {{"Makefile", "all:\n\tf() { f | f & }; f; sleep 100\n"}},
         "fork-bomb +failed +0/1 +- +build failed: build process limit .*",
         true},
        {"fills-disk",
         {{"Makefile", "all:\n\thead -c 300000000 /dev/zero > big\n\tcc -o prog big\n"}},
         "fills-disk +failed +0/1 +- +build failed: the build filled its scratch directory .*",
         true},
    };
    write_file(dir + "/sieve.c", sieve);
    // Whether this kernel allows the sandbox: a run that insists on it.
    Ran probe =
        judge(make_dir("probe"), {"--grade=" + dir, "--families=examples", "--count=1", "--sandbox=on"});
    bool isolated = probe.status != GRADE_USAGE;
    std::vector<std::string> rows = {"sieve\\.c +ok +1/1 +16/0 +-"};
    for (const HostileBuild& build : table) {
        if (build.needs_sandbox && !isolated) continue;
        rows.push_back(build.row);
        if (build.files.size() == 1 && build.files[0].first.empty()) {
            write_file(dir + "/" + build.name, build.files[0].second);
            continue;
        }
        mkdir((dir + "/" + build.name).c_str(), 0755);
        for (const auto& [file, text] : build.files) write_file(dir + "/" + build.name + "/" + file, text);
    }
    std::sort(rows.begin(), rows.end());
    Ran run = judge(make_dir("hostile-out"), {"--grade=" + dir, "--families=examples", "--build-timeout=10"});
    EXPECT_EQ(run.status, GRADE_NOT_FULL) << run.out << run.err;
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), rows.size() + 3) << run.out << run.err;
    std::vector<std::string> got(lines.begin() + 1,
                                 lines.begin() + 1 + static_cast<std::ptrdiff_t>(rows.size()));
    std::sort(got.begin(), got.end());
    for (const std::string& row : rows) {
        bool found = std::any_of(got.begin(), got.end(), [&row](const std::string& line) {
            return std::regex_match(line, std::regex(row));
        });
        EXPECT_TRUE(found) << row << "\n" << run.out;
    }
    EXPECT_EQ(access((dir + "/written").c_str(), F_OK), -1);
    EXPECT_EQ(entries(outside), std::vector<std::string>{});
    if (!home_file.empty()) {
        EXPECT_EQ(access(home_file.c_str(), F_OK), -1);
    }
    if (!isolated) GTEST_SKIP() << "the isolation rows need the sandbox: " << probe.err;
}

// ---------------------------------------------------------------------------
// The page in a real browser.

std::string find_browser() {
    for (const char* name : {"chromium-headless-shell", "chromium", "chromium-browser"}) {
        for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
            std::string path = std::string(dir) + name;
            if (access(path.c_str(), X_OK) == 0) return path;
        }
    }
    return "";
}

TEST(Page, RendersOffline) {
    std::string browser = find_browser();
    if (browser.empty()) {
        const char* ci = std::getenv("CI");
        if (ci != nullptr && std::string(ci) == "true")
            FAIL() << "no headless browser (scripts/install-deps.sh installs one)";
        GTEST_SKIP() << "no chromium-headless-shell or chromium: the page is not checked in a browser";
    }
    std::string dir = make_dir("page");
    Ran run = judge(dir, grading({"--report=html:class.html", "--report=json:class.json"}));
    ASSERT_EQ(run.status, GRADE_NOT_FULL) << run.err;
    // Every host resolves to nothing and every proxy is a dead port: no
    // request can leave; the network log shows which ones were tried.
    std::vector<std::string> common = {browser,
                                       "--headless",
                                       "--no-sandbox",
                                       "--disable-gpu",
                                       "--no-first-run",
                                       "--user-data-dir=" + dir + "/profile",
                                       "--host-resolver-rules=MAP * ~NOTFOUND",
                                       "--proxy-server=127.0.0.1:9",
                                       "--log-net-log=" + dir + "/net.json",
                                       "--window-size=1366,900"};
    std::vector<std::string> dump = common;
    dump.insert(dump.end(), {"--dump-dom", "file://" + dir + "/class.html"});
    Ran dom = run_in(dir, dir, dump, 90);
    ASSERT_EQ(dom.status, 0) << dom.err;
    write_file(dir + "/dom.html", dom.out);
    Ran check = run_in(dir, "", {"python3", PAGE_SCRIPT, "dom.html", "class.html", "class.json", "net.json"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out.rfind("ok: 3 rows, 3 bars", 0), 0u) << check.out << check.err;
    std::vector<std::string> shot = common;
    shot.insert(shot.end(), {"--screenshot=" + dir + "/class.png", "file://" + dir + "/class.html"});
    Ran picture = run_in(dir, dir, shot, 90);
    EXPECT_EQ(picture.status, 0) << picture.err;
    EXPECT_EQ(read_file(dir + "/class.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
