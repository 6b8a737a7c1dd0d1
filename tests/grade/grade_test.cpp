// Grading a class as a process: a class of three (correct, faulty, not
// compiling) made from examples/class; its table, points, feedback, csv and
// json (read by python3), shards and their merge, bad input, and the html
// page in a headless browser.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "grade/grade.hpp"
#include "judge/compare.hpp"
#include "judge/report/text.hpp"
#include "judge/utf8.hpp"
#include "judge/visible.hpp"
#include "proc/child.hpp"

namespace {

// What one finished command left behind. run_in copies the ending, the status and both streams out
// of the ChildResult and then moves a leading sandbox notice into its own field, so tests can
// compare out and err exactly whether or not the machine has a sandbox.
struct Ran {
    ChildEnd end;
    int status;
    std::string out;
    std::string err;
    std::string notice;  // "no sandbox: ..." where the kernel forbids one, taken out of out or err
};

// The notice line a grading run prints first where it runs without a sandbox.
std::string take_notice(std::string& text) {
    // rfind with position 0 is a prefix test: a notice further down in the text is not taken, and
    // the text stays untouched when the function returns "".
    if (text.rfind("no sandbox: ", 0) != 0) return "";
    // "no sandbox: x\nname build" splits into the notice "no sandbox: x" and the rest "name
    // build"; the newline belongs to neither.
    std::size_t end = text.find('\n');
    std::string notice = text.substr(0, end);
    // Without a newline the whole text is the notice and everything is erased. The case needs its
    // own branch because npos + 1 wraps to 0, which would erase nothing and leave the notice in
    // both places.
    text.erase(0, end == std::string::npos ? text.size() : end + 1);
    return notice;
}

// Runs a command in dir with TMPDIR=tmp (when given).
Ran run_in(const std::string& dir, const std::string& tmp, std::vector<std::string> command,
           double seconds = 150) {
    // The command runs under a small shell that sets the directory and TMPDIR for the child alone.
    // The test process keeps its own working directory and environment, so one run cannot disturb
    // the next.
    ChildInvocation invocation;
    invocation.path = "/bin/sh";
    // The directory arrives as $0 and the temporary directory as $1, so neither is pasted into the
    // script and neither needs quoting. shift drops $1, which leaves "$@" as the command itself.
    // exec replaces the shell, so the status reported is the command's own; a cd that fails breaks
    // the && chain, and the command does not start.
    invocation.argv = {"sh", "-c", "cd \"$0\" && TMPDIR=\"$1\" && export TMPDIR && shift && exec \"$@\"", dir,
                       tmp.empty() ? "/tmp" : tmp};
    // The command's words must follow dir and tmp: they are $2 and up until the shift makes them
    // $1 and up.
    invocation.argv.insert(invocation.argv.end(), command.begin(), command.end());
    // Reading from /dev/null gives end of file at once, so a command that reads its input cannot
    // wait for a terminal.
    invocation.stdin_mode = ChildStdin::REGULAR_FILE;
    invocation.stdin_file = "/dev/null";
    invocation.time_limit_seconds = seconds;
    // 64 << 20 is 67108864 bytes, that is 64 MiB.
    invocation.output_limit_bytes = 64 << 20;
    ChildResult result = run_child(invocation);
    Ran ran{result.end, result.exit_status, result.out, result.err, ""};
    // Standard output is searched first and standard error only when nothing was found there, so
    // at most one notice is removed from a run.
    ran.notice = take_notice(ran.out);
    if (ran.notice.empty()) ran.notice = take_notice(ran.err);
    return ran;
}

// args is a copy, so putting JUDGE_PATH in front leaves the caller's vector as it was. An empty
// tmp becomes /tmp in run_in; tests that check for leftovers pass a directory of their own
// instead.
Ran judge(const std::string& dir, std::vector<std::string> args, const std::string& tmp = "") {
    args.insert(args.begin(), JUDGE_PATH);
    return run_in(dir, tmp, args);
}

// Every directory a test makes goes when the test's process ends.
struct MadeDirs {
    // Filled by make_dir alone. A directory stays in the list even when a test has already removed
    // it.
    std::vector<std::string> dirs;
    // Runs when the process ends in the normal way. The error_code form of remove_all is needed
    // because an exception leaving a destructor would terminate the process; with it a directory
    // that is already gone is passed over and the remaining ones are still removed.
    ~MadeDirs() {
        for (const std::string& dir : dirs) {
            std::error_code error;
            std::filesystem::remove_all(dir, error);
        }
    }
};
// A forked child holds a copy of this list. It has to leave through exec or _exit, since a normal
// exit would run the destructor and delete the directories the parent is still using.
MadeDirs g_made;

// Makes a fresh directory whose name tells which test made it, under TMPDIR or else /tmp, and
// registers it in g_made for removal.
std::string make_dir(const char* what) {
    std::string pattern = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                          "/grade-test-" + what + ".XXXXXX";
    // mkdtemp overwrites the six X in place, so it needs a writable buffer that ends in a zero
    // byte; the vector with the pushed '\0' is that buffer, and the final name is read back from
    // it.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so cannot stand in
    // a function that returns a string.
    EXPECT_NE(mkdtemp(name.data()), nullptr);
    g_made.dirs.push_back(name.data());
    return name.data();
}

// A file that cannot be opened reads as "", so a test that expects some content fails on the
// comparison and not here. Binary mode keeps the \r of the csv lines.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The unnamed stream is destroyed at the end of its statement, so the text is on disk before chmod
// runs. chmod sets the exact mode whatever the umask is, which matters for the scripts written
// with 0755.
void write_file(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

// Hidden files are listed too, so a lock file such as .feedback.lock left in an output directory
// shows up in a comparison. The names are sorted because readdir promises no order. A directory
// that cannot be opened gives an empty list.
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

// getline drops the \n and keeps a \r, which the csv checks rely on. A final newline adds no empty
// line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The class of three, and the judge options every test grades it with.
const char* const CORRECT = "sieve.c";
// Compiles, then gives wrong output for some instances, so its row has a fraction of the points
// and a first failure.
const char* const FAULTY = "int-overflow.c";
// Does not compile, so its row has "-" in place of the family cells.
const char* const BROKEN = "syntax-error.c";
// The exact cells expected of sieve.c (16/16, 123/123 and 10/10) hold for these options; a change
// here changes those numbers in the tests below.
const std::vector<std::string> FAMILIES = {"--families=examples,edge,malformed", "--count=10", "-j", "4"};

std::string class_of_three() {
    // Made on the first call and kept for the life of the process, so the tests that grade it
    // share one directory. They must treat it as read-only: an added file would change the table
    // of a later test.
    static std::string dir;
    if (!dir.empty()) return dir;
    dir = make_dir("class");
    // The three files are copied out because CLASS_DIR holds further submissions, such as
    // endless.c, which would add rows.
    for (const char* name : {CORRECT, FAULTY, BROKEN})
        write_file(dir + "/" + name, read_file(std::string(CLASS_DIR) + "/" + name));
    return dir;
}

// The class and the families come first and the test's own options after them, so a test lists
// only what is particular to it.
std::vector<std::string> grading(std::vector<std::string> args) {
    std::vector<std::string> all = {"--grade=" + class_of_three()};
    all.insert(all.end(), FAMILIES.begin(), FAMILIES.end());
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// The cells "passed/instances" of the families in a row of the table.
std::vector<std::pair<int, int>> family_cells(const std::string& row, std::size_t families) {
    // Splitting at blanks works as long as the name holds none. The words are then the name, the
    // build, the points, one cell for each family and the first failure.
    std::vector<std::string> words;
    std::istringstream in(row);
    for (std::string word; in >> word;) words.push_back(word);
    std::vector<std::pair<int, int>> cells;
    // Cells start at word 3, after name, build and points. "sieve.c ok 3/3 16/16 123/123 10/10 -"
    // with three families gives (16,16), (123,123) and (10,10).
    for (std::size_t i = 3; i < 3 + families && i < words.size(); ++i) {
        std::size_t slash = words[i].find('/');
        // A submission whose build failed shows "-" in its cells. The loop stops there, so such a
        // row gives an empty list, which a caller can add up to 0 points.
        if (slash == std::string::npos) break;
        cells.push_back({std::stoi(words[i].substr(0, slash)), std::stoi(words[i].substr(slash + 1))});
    }
    return cells;
}

// ---------------------------------------------------------------------------

struct WorkersCase {
    int jobs;  // -j; 0: the default
    int cpus;  // --cpus
    int processors;
    int workers;
};

// The default -j divides the processors by --cpus, as the judge's does: a
// worker's processors are its own; -j given is kept.
const WorkersCase WORKERS_CASES[] = {
    {0, 1, 8, 8},  {0, 2, 8, 4}, {0, 3, 8, 2}, {0, 2, 15, 7},
    {0, 16, 8, 1}, {0, 2, 1, 1}, {5, 2, 8, 5}, {3, 1, 1, 3},
};

// The division rounds down and the result is at least 1: 8 by 3 gives 2, 15 by 2 gives 7, and both
// 8 by 16 and 1 by 2 give 1. With -j 5 and --cpus=2 on 8 processors the answer stays 5, although
// five workers of two would want ten.
TEST(Grading, DefaultWorkersAreTheProcessorsDividedByCpus) {
    for (const WorkersCase& c : WORKERS_CASES) {
        EXPECT_EQ(grading_workers(c.jobs, c.cpus, c.processors), c.workers)
            << "-j " << c.jobs << " --cpus=" << c.cpus << " on " << c.processors << " processors";
    }
}

// Runs one grading with all of its outputs and checks the table line by line, then the
// directories, the feedback of each of the three submissions, and last the csv and the json
// through a script.
TEST(Grading, TableFeedbackCsvAndJsonOfAClass) {
    std::string out_dir = make_dir("out");
    // A temporary directory used by this run alone, so whatever is found in it afterwards was left
    // by the grading.
    std::string tmp = make_dir("tmp");
    Ran run = judge(
        out_dir, grading({"--feedback=feedback", "--report=csv:class.csv", "--report=json:class.json"}), tmp);
    ASSERT_EQ(run.end, ChildEnd::EXITED) << run.err;
    // The status says that some submission lacks full marks; it is the normal end for this class
    // and not an error.
    EXPECT_EQ(run.status, GRADE_NOT_FULL) << run.out << run.err;
    // This can be an exact comparison because run_in has already taken the sandbox notice away.
    EXPECT_EQ(run.err, "");
    std::vector<std::string> lines = lines_of(run.out);
    // A heading, three rows, the note and the summary. The ASSERT guards the fixed indexes into
    // lines below.
    ASSERT_EQ(lines.size(), 6u) << run.out;
    EXPECT_TRUE(std::regex_match(lines[0],
                                 std::regex("name +build +points +examples +edge +malformed +first failure")))
        << lines[0];
    // The rows come in name order, so the faulty submission is first. Its points are left open
    // because they are a fraction of what it passed.
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("int-overflow\\.c +ok +[0-9.]+/3 .* examples:[0-9]+ wrong output")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("sieve\\.c +ok +3/3 +16/16 +123/123 +10/10 +-")))
        << lines[2];
    // A failed build is worth 0 of 3, has no family cells, and carries the compiler's first error
    // in the column where other rows show the first failing instance.
    EXPECT_TRUE(std::regex_match(
        lines[3],
        std::regex("syntax-error\\.c +failed +0/3 +- +- +- +build failed: syntax-error\\.c:[0-9]+:[0-9]+: "
                   "error: .*")))
        << lines[3];
    // The note names the method the shared workers measured by (whatever this machine has).
    EXPECT_TRUE(
        std::regex_match(lines[4], std::regex("\\(per family: instances passed of all; scoring fraction"
                                              "(; measured by (cgroup v2|cgroup v1|sampling))?\\)")))
        << lines[4];
    // The three scores are 0, 3 and the faulty submission's own value between them, so the median
    // is that value and the pattern leaves it open.
    EXPECT_TRUE(std::regex_match(
        lines[5], std::regex("3 submissions, 2 built, 1 with full marks, median [0-9.]+ of 3 points")))
        << lines[5];

    // Nothing written but the outputs asked for; the temporary directory is left empty.
    EXPECT_EQ(entries(out_dir), (std::vector<std::string>{"class.csv", "class.json", "feedback"}));
    // No build directory, input file or executable of the run may be left behind, even though one
    // of the three builds failed.
    EXPECT_EQ(entries(tmp), std::vector<std::string>{});
    EXPECT_EQ(entries(out_dir + "/feedback"),
              (std::vector<std::string>{"int-overflow.c.txt", "sieve.c.txt", "syntax-error.c.txt"}));
    std::string correct = read_file(out_dir + "/feedback/sieve.c.txt");
    // The comparison is anchored at the start of the file: the heading, the blank line and the
    // build section have to come first and in this order.
    EXPECT_EQ(
        correct.rfind("Submission sieve.c: 3 of 3 points (scoring: fraction)\n\nBuild: ok\n  cc -std=c11", 0),
        0u)
        << correct;
    EXPECT_EQ(correct.find("FAIL"), std::string::npos) << correct;
    std::string faulty = read_file(out_dir + "/feedback/int-overflow.c.txt");
    // The order of the block is part of the check: the FAIL line, the instance, the input, the
    // replay command, any further labelled lines, then the difference indented by four. The
    // pattern allows a path in front of factref-judge, since the judge is started here by its full
    // path.
    EXPECT_TRUE(std::regex_search(
        faulty, std::regex("\nFAIL examples:[0-9]+: wrong output\n  instance: .*\n  input:    \".*\n"
                           "  replay:   [^ ]*factref-judge .*--replay=examples:[0-9]+ -- "
                           "\\./int-overflow\n(  [a-z]+: +.*\n)*    line [0-9]+ of standard output:\n")))
        << faulty;
    std::string broken = read_file(out_dir + "/feedback/syntax-error.c.txt");
    EXPECT_NE(broken.find("Build: failed\n"), std::string::npos) << broken;
    // The feedback repeats the first error after "Not judged:", so the student learns why there
    // are no results without reading the whole log.
    EXPECT_TRUE(
        std::regex_search(broken, std::regex("\nNot judged: syntax-error\\.c:[0-9]+:[0-9]+: error: ")))
        << broken;

    // Written only now, after the listing of out_dir was compared; earlier it would have counted
    // as an unexpected output.
    write_file(out_dir + "/table.txt", run.out);
    // The script gets all three forms of the same class, the table among them, and reads them with
    // Python, so the csv and the json are parsed by something other than the code that wrote them.
    Ran check = run_in(out_dir, "", {"python3", CHECK_SCRIPT, "class.csv", "class.json", "table.txt"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "ok: 3 submissions, 3 families\n") << check.err;
}

// One way of scoring. An empty points string means that no --points option is given.
struct ScoringCase {
    const char* scoring;
    const char* points;  // --points
    double maximum;
};

// --points names two of the three families and the third keeps its weight of 1, so the maximum is
// 2 + 0.5 + 1 = 3.5. Without the option it is 1 + 1 + 1 = 3.
const ScoringCase SCORING_CASES[] = {
    {"fraction", "", 3},
    {"all", "", 3},
    {"fraction", "examples:2,edge:0.5", 3.5},
    {"all", "examples:2,edge:0.5", 3.5},
};

// Works out the points again from the passed/instances cells of the printed table and looks for
// the result in the same row, so the cells and the points of a row have to agree under both
// scorings.
TEST(Grading, PointsUnderBothScorings) {
    for (const ScoringCase& c : SCORING_CASES) {
        SCOPED_TRACE(std::string(c.scoring) + " " + c.points);
        std::vector<std::string> args = {std::string("--scoring=") + c.scoring};
        if (*c.points != '\0') args.push_back(std::string("--points=") + c.points);
        Ran run = judge(make_dir("scoring"), grading(args));
        std::vector<std::string> lines = lines_of(run.out);
        ASSERT_EQ(lines.size(), 6u) << run.out << run.err;
        // In the order of the table's family columns: examples, edge, malformed.
        double weights[3] = {1, 1, 1};
        if (*c.points != '\0') weights[0] = 2, weights[1] = 0.5;
        for (int row = 1; row <= 3; ++row) {
            std::vector<std::pair<int, int>> cells = family_cells(lines[static_cast<std::size_t>(row)], 3);
            double expected = 0;
            for (std::size_t f = 0; f < cells.size() && f < 3; ++f) {
                // The cast keeps the division from being one of integers. Under "fraction", 12
                // passed of 16 gives 0.75, and with a weight of 2 that is 1.5 points.
                double share = static_cast<double>(cells[f].first) / cells[f].second;
                // Under "all" a family counts in full or not at all: 12 of 16 gives 0, 16 of 16
                // gives 1.
                if (std::string(c.scoring) == "all") share = cells[f].first == cells[f].second ? 1 : 0;
                expected += weights[f] * share;
            }
            // points_text formats the expected number as well, so this test is about the value and
            // not about how many digits are printed.
            std::string shown = points_text(expected) + "/" + points_text(c.maximum);
            // The blanks on both sides keep a short number from matching inside a longer one:
            // "1/3" is also the end of "11/3".
            EXPECT_NE(lines[static_cast<std::size_t>(row)].find(" " + shown + " "), std::string::npos)
                << lines[static_cast<std::size_t>(row)] << " should show " << shown;
        }
        // The failed build has no cells, so the loop above already expects 0 for it; this line and
        // the next state the two fixed ends of the scale without the recalculation.
        EXPECT_NE(lines[3].find(" 0/" + points_text(c.maximum) + " "), std::string::npos) << lines[3];
        EXPECT_NE(lines[2].find(" " + points_text(c.maximum) + "/" + points_text(c.maximum) + " "),
                  std::string::npos)
            << lines[2];
    }
}

// A class report without what differs from run to run (the times and the
// memory of each instance).
nlohmann::json without_measurements(const std::string& path) {
    nlohmann::json report = nlohmann::json::parse(read_file(path));
    // Taken by reference, here and in the loop inside, so that erase works on the report that is
    // returned and not on a copy.
    for (nlohmann::json& student : report["students"]) {
        for (nlohmann::json& result : student["results"]) {
            for (const char* key : {"cpu_seconds", "wall_seconds", "peak_memory_bytes"}) result.erase(key);
        }
    }
    return report;
}

// One call with --merge and what it must answer. The rows run in the order of the table, and some
// read files that an earlier step or row wrote.
struct MergeCase {
    // Also the key under which the run is kept for the checks after the loop, so two rows must not
    // share a name.
    const char* name;
    std::vector<std::string> args;  // in the shards' directory
    int status;
    // Given without the program's name in front. For missing parts the closing hint is left off as
    // well; the loop adds both.
    const char* err;  // the one line on standard error, or empty
};

// The class of three in three shards (one submission each), merged in every
// way: the whole equals one run without shards; a missing, repeated or
// foreign part is refused with one line; --merge-partial marks the class
// partial in every output.
TEST(Grading, ShardsMergeIntoTheWholeClassOnlyWhenComplete) {
    std::string dir = make_dir("shards");
    // The class graded in one go is the yardstick: its table, csv and json are compared with the
    // merged ones further down.
    Ran whole = judge(dir, grading({"--report=json:whole.json", "--report=csv:whole.csv"}));
    EXPECT_EQ(whole.status, GRADE_NOT_FULL) << whole.err;
    // Three submissions in three shards put one in each, in name order: part 1 holds the faulty
    // one, part 2 the correct one, part 3 the one that does not compile. The partial results below
    // follow from that.
    for (const char* k : {"1", "2", "3"}) {
        Ran part = judge(
            dir, grading({std::string("--shard=") + k + "/3", std::string("--report=json:p") + k + ".json"}));
        EXPECT_NE(part.out.find(std::string("\n1 submission (part ") + k + "/3), "), std::string::npos)
            << part.out;
    }
    // A part of another split of the same class. One of two parts over three submissions holds a
    // single one here, the faulty one, which builds.
    Ran half = judge(dir, grading({"--shard=1/2", "--report=json:half1.json"}));
    EXPECT_NE(half.out.find("\n1 submission (part 1/2), 1 built"), std::string::npos) << half.out;
    // The same part under another file name, so the error for a repeated part has two different
    // names to show.
    write_file(dir + "/p1-copy.json", read_file(dir + "/p1.json"));
    // Made from a good report by changing one field, so the shard is the reason it is refused. The
    // pattern allows blanks after the colon and so does not depend on the json's spacing.
    write_file(dir + "/bad-shard.json",
               std::regex_replace(read_file(dir + "/p2.json"), std::regex("\"shard\": *\"2/3\""),
                                  "\"shard\": \"2/-3\""));
    // Part 2/3 of a class of seven: the same settings, another class.
    write_file(dir + "/other2.json",
               std::regex_replace(read_file(dir + "/p2.json"), std::regex("\"class_size\": *3"),
                                  "\"class_size\": 7"));

    // Shared by the two rows about missing parts. The loop puts it behind their message.
    const char* const missing_hint = " missing from --merge (--merge-partial merges an incomplete class)";
    // The first row names the parts out of order, and its result still has to equal the single
    // run. The row "partial" has to stay ahead of "a partial class as a part", which reads the
    // partial.json it writes.
    const MergeCase cases[] = {
        {"complete",
         {"--merge=p3.json,p1.json,p2.json", "--report=json:merged.json", "--report=csv:merged.csv"},
         GRADE_NOT_FULL,
         ""},
        {"missing", {"--merge=p1.json,p3.json"}, GRADE_USAGE, "part 2 of 3 is"},
        {"two missing", {"--merge=p2.json"}, GRADE_USAGE, "parts 1,3 of 3 are"},
        {"repeated",
         {"--merge=p1.json,p2.json,p1-copy.json,p3.json"},
         GRADE_USAGE,
         "part 1/3 is given twice: 'p1.json' and 'p1-copy.json'"},
        {"another split",
         {"--merge=p1.json,p2.json,p3.json,half1.json"},
         GRADE_USAGE,
         "'half1.json' (part 1/2) is not a part of the class of 'p1.json' (part 1/3)"},
        {"a whole class among parts",
         {"--merge=p1.json,whole.json,p2.json,p3.json"},
         GRADE_USAGE,
         "'whole.json' (a whole class) is not a part of the class of 'p1.json' (part 1/3)"},
        {"another class",
         {"--merge=p1.json,other2.json,p3.json"},
         GRADE_USAGE,
         "'other2.json' (part 2/3 of 7 submissions) is not a part of the class of 'p1.json' (part 1/3 of 3 "
         "submissions)"},
        {"a shard no --shard gives",
         {"--merge=p1.json,bad-shard.json,p3.json"},
         GRADE_USAGE,
         "'bad-shard.json' names no part of a class (shard '2/-3')"},
        {"partial",
         {"--merge=p3.json,p1.json", "--merge-partial", "--report=json:partial.json",
          "--report=csv:partial.csv", "--report=html:partial.html"},
         GRADE_NOT_FULL,
         ""},
        {"partial table", {"--merge=p1.json,p3.json", "--merge-partial"}, GRADE_NOT_FULL, ""},
        {"a partial class as a part",
         {"--merge=partial.json,p2.json"},
         GRADE_USAGE,
         "'partial.json' is a partial class (shards 1,3 of 3): merge the parts it was made of"},
        {"partial of a complete class",
         {"--merge=p1.json,p2.json,p3.json", "--merge-partial"},
         GRADE_NOT_FULL,
         ""},
    };
    std::map<std::string, Ran> runs;
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.name);
        Ran run = judge(dir, c.args);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        std::string err = *c.err == '\0' ? "" : "factref-judge: " + std::string(c.err) + "\n";
        // Picks the messages about missing parts: they start with "part" and do not contain
        // "given", which leaves out "part 1/3 is given twice". "part 2 of 3 is" becomes
        // "factref-judge: part 2 of 3 is missing from --merge (--merge-partial merges an
        // incomplete class)".
        if (std::string(c.err).rfind("part", 0) == 0 && std::string(c.err).find("given") == std::string::npos)
            err = "factref-judge: " + std::string(c.err) + missing_hint + "\n";
        EXPECT_EQ(run.err, err);
        // A refused merge prints no table at all, so a script that reads standard output cannot
        // mistake it for a result.
        if (c.status == GRADE_USAGE) {
            EXPECT_EQ(run.out, "");
        }
        runs[c.name] = run;
    }

    // The whole made of its parts is the class graded in one run.
    EXPECT_EQ(runs["complete"].out, whole.out);
    // --merge-partial permits gaps but does not mark a class that has none: with all three parts
    // present the output equals the plain run.
    EXPECT_EQ(runs["partial of a complete class"].out, whole.out);
    // The csv has to match byte for byte, while the json is compared without the measured times
    // and memory, which differ between two runs of the same program.
    EXPECT_EQ(read_file(dir + "/merged.csv"), read_file(dir + "/whole.csv"));
    nlohmann::json merged = without_measurements(dir + "/merged.json");
    nlohmann::json expected = without_measurements(dir + "/whole.json");
    // The message is cut to 4000 characters because a report lists the results of every
    // submission.
    EXPECT_EQ(merged, expected) << merged.dump(1).substr(0, 4000);

    // The partial class says so in the table, the csv, the json and the page.
    std::vector<std::string> table = lines_of(runs["partial table"].out);
    // back() on an empty vector is undefined, so the test stops here if the run printed nothing.
    ASSERT_FALSE(table.empty());
    // Parts 1 and 3 are the faulty and the uncompilable submission: two in all, one built, and
    // none with full marks, since the correct one is in the missing part 2.
    EXPECT_TRUE(std::regex_match(
        table.back(), std::regex("2 submissions \\(partial: shards 1,3 of 3\\), 1 built, 0 with full "
                                 "marks, median [0-9.]+ of 3 points")))
        << table.back();
    // A heading and one row for each of the two submissions present.
    std::vector<std::string> csv = lines_of(read_file(dir + "/partial.csv"));
    ASSERT_EQ(csv.size(), 3u);
    // The lines of the csv end in \r\n and lines_of removes just the \n, so the pattern has to
    // name the \r before the end.
    EXPECT_TRUE(std::regex_search(csv[0], std::regex(",partial\r$"))) << csv[0];
    // The text of the mark holds a comma of its own. The pattern takes the cell either in quotes
    // or without them and asks in both cases that it be the last of the row.
    for (std::size_t row = 1; row < csv.size(); ++row)
        EXPECT_TRUE(
            std::regex_search(csv[row], std::regex(",partial: shards 1\\,3 of 3\r$|,\"partial: shards 1,3 "
                                                   "of 3\"\r$")))
            << csv[row];
    nlohmann::json partial = nlohmann::json::parse(read_file(dir + "/partial.json"));
    EXPECT_EQ(partial["partial"], "shards 1,3 of 3");
    // A merged class is no longer a single part, so the shard is null and the partial field alone
    // tells what it was made of.
    EXPECT_EQ(partial["shard"], nullptr);
    EXPECT_EQ(partial["students"].size(), 2u);
    EXPECT_NE(read_file(dir + "/partial.html").find("<p class=\"partial\">partial: shards 1,3 of 3</p>"),
              std::string::npos);
    // The counterpart of the check above: a complete merge leaves the field null.
    EXPECT_EQ(merged["partial"], nullptr);
    // The page of the whole class: the first-failure cell shows the instance, the verdict and the first
    // differing line, expected and got.
    Ran html = judge(dir, {"--merge=p1.json,p2.json,p3.json", "--report=html"});
    // The cell's data-value holds the short text without the difference, while the visible cell
    // adds the difference below it. The expected value must not be empty; the value the program
    // gave may be.
    EXPECT_TRUE(std::regex_search(
        html.out,
        std::regex("<td class=\"failure\" data-value=\"examples:[0-9]+ wrong output\">examples:[0-9]+ "
                   "wrong output<div class=\"first-difference\">line [0-9]+ of standard output: "
                   "expected <code>[^<]+</code>, got <code class=\"bad\">[^<]*</code></div></td>")))
        << html.out;
    // data-value is the passed share as a number with four decimals, here 16 of 16, beside the
    // text a reader sees.
    EXPECT_NE(html.out.find("<td data-value=\"1.0000\" class=\"ok\">16/16</td>"), std::string::npos);
    // The method the shared workers measured by (whatever this machine has)
    // survives the merge and is on the page.
    nlohmann::json whole_json = nlohmann::json::parse(read_file(dir + "/whole.json"));
    EXPECT_EQ(nlohmann::json::parse(read_file(dir + "/merged.json"))["accounting"], whole_json["accounting"]);
    // Null when no method was recorded. Nothing is asked of the page in that case.
    if (whole_json["accounting"].is_string()) {
        std::string method = whole_json["accounting"].get<std::string>();
        EXPECT_TRUE(method == "cgroup v2" || method == "cgroup v1" || method == "sampling") << method;
        EXPECT_NE(html.out.find(" &middot; measured by " + method + "</p>"), std::string::npos) << html.out;
    }
    std::filesystem::remove_all(dir);
}

// Builds the records by hand and calls the writer directly, with no process and no build, so it
// can plant a text to look for in every field that might give a secret away.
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
    // The numbers belong together: 777777 is 7 x 111111, the factorisation in the differences
    // below. The text is looked for afterwards to show that an open case does keep its input.
    open_case.shown_input = "\"777777\\n0\\n\"";
    open_case.differences = "    line 2 of standard output:\n      expected: 7 x 111111\n";
    // Starts as a copy of the open case, so both are failures with full detail and the secret flag
    // is what has to hide it.
    InstanceRecord secret_case = open_case;
    secret_case.case_name = "data/secret/two";
    secret_case.secret = true;
    // Other digits than in the open case, since a shared number would be found in the feedback
    // rightly. Here 31415926535 is 5 x 6283185307, so the input and the difference each have a
    // marker of their own.
    secret_case.shown_input = "\"31415926535\\n0\\n\"";
    // The description and the replay command are filled in as well: either could name or rebuild
    // the secret input, so both have to stay out.
    secret_case.description = "the secret one";
    secret_case.replay = "factref-judge --replay=teacher/data/secret/two -- ./ada";
    secret_case.differences = "    line 2 of standard output:\n      expected: 5 x 6283185307\n";
    student.results = {open_case, secret_case};
    // The student's scores are worked out from the families and results set above, so this comes
    // before feedback_text, which prints them.
    score_student(record, student);
    std::string text = feedback_text(record, student);
    EXPECT_NE(text.find("FAIL teacher/data/sample/one: wrong output\n"), std::string::npos) << text;
    EXPECT_NE(text.find("777777"), std::string::npos) << text;
    EXPECT_NE(
        text.find("FAIL teacher/data/secret/two: wrong output\n  (a secret case: its input is not shown)\n"),
        std::string::npos)
        << text;
    // One marker for each way out: the input, the difference, the description and the replay
    // command.
    for (const char* hidden : {"31415926535", "6283185307", "the secret one", "--replay=teacher/data/secret"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " in\n" << text;
}

// The same rule through the whole program, with a directory of tests in which one case lies under
// data/secret and one under data/sample.
TEST(Grading, SecretTestsStayOutOfTheFeedback) {
    std::string dir = make_dir("secret");
    // Parents come before their children in the list because mkdir makes a single level.
    for (const char* sub : {"/teacher", "/teacher/data", "/teacher/data/secret", "/teacher/data/sample"})
        mkdir((dir + sub).c_str(), 0755);
    write_file(dir + "/teacher/data/secret/big.in", "4294967311\n0\n");  // above 2^32: an int cannot hold it
    // A value that fits an int, so the faulty submission passes this case and fails the secret
    // one.
    write_file(dir + "/teacher/data/sample/small.in", "12\n0\n");
    // The path is relative: judge runs the command inside dir, where the teacher directory lies.
    Ran run = judge(dir, grading({"--secret-tests=teacher", "--feedback=feedback"}));
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out << run.err;
    // The directory of tests becomes a fourth family with a column named after it.
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(" malformed +teacher +first failure$"))) << lines[0];
    // One of the teacher's two cases passes. The first failure shown is still one from examples,
    // the family that comes first.
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(" 1/2 +examples:"))) << lines[1];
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
    // A healthy submission beside the one that cannot start, to be graded in the same run.
    write_file(dir + "/" + CORRECT, read_file(std::string(CLASS_DIR) + "/" + CORRECT));
    // The file exists and is executable, but the interpreter on its first line does not, so the
    // system refuses to start it with the same error as for a missing file. The message has to
    // name the interpreter to be of use.
    write_file(dir + "/hw.sh", "#!/nonexistent/factref-test-interpreter\necho 1\n", 0755);
    std::string out_dir = make_dir("cannot-start-out");
    // Without the sandbox: where the program runs as another user is another test's concern.
    Ran run =
        judge(out_dir, {"--grade=" + dir, "--families=examples", "--feedback=feedback", "--sandbox=off"});
    ASSERT_EQ(run.end, ChildEnd::EXITED) << run.err;
    EXPECT_EQ(run.status, GRADE_NOT_FULL) << run.out << run.err;
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_GE(lines.size(), 3u) << run.out;
    // The build counts as ok, because a script needs none, yet the points are 0 and the cell is
    // "-": no instance was judged. The row is the first one since hw.sh sorts before sieve.c.
    EXPECT_TRUE(std::regex_match(
        lines[1], std::regex("hw\\.sh +ok +0/1 +- +cannot start '\\./hw\\.sh': its interpreter "
                             "/nonexistent/factref-test-interpreter does not exist")))
        << lines[1];
    EXPECT_EQ(run.out.find("wrong output"), std::string::npos) << run.out;
    // The feedback file is named after the whole entry, extension included, with .txt added.
    std::string feedback = read_file(out_dir + "/feedback/hw.sh.txt");
    EXPECT_NE(feedback.find("Not judged: cannot start '"), std::string::npos) << feedback;
    EXPECT_EQ(feedback.find(dir), std::string::npos)
        << feedback;  // the student's own name, not the class path
    // No instance ran, so none may be listed as failed.
    EXPECT_EQ(feedback.find("FAIL"), std::string::npos) << feedback;
    // Empties the directories by name, since rmdir removes only an empty one.
    for (const std::string& name : entries(out_dir + "/feedback"))
        unlink((out_dir + "/feedback/" + name).c_str());
    rmdir((out_dir + "/feedback").c_str());
    rmdir(out_dir.c_str());
    for (const std::string& name : entries(dir)) unlink((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

// Each row must end with the usage status, an empty standard output and exactly the expected text
// on standard error.
TEST(Grading, BadInputIsOneLineAndStatusTwo) {
    std::string d = make_dir("bad");
    mkdir((d + "/empty").c_str(), 0755);
    // A directory with a file in it but no submission: the file is skipped with a warning, and the
    // class then counts as empty.
    mkdir((d + "/odd").c_str(), 0755);
    write_file(d + "/odd/notes.txt", "not a submission\n");
    mkdir((d + "/one").c_str(), 0755);
    write_file(d + "/one/sieve.c", read_file(std::string(CLASS_DIR) + "/sieve.c"));
    // Two complete reports that differ in the seed, made for the rows about merging. Status 0
    // means full marks, so these are sound reports and are refused for their settings alone.
    for (const char* seed : {"1", "2"}) {
        Ran part = judge(d, {"--grade=one", "--families=examples", std::string("--seed=") + seed,
                             std::string("--report=json:seed") + seed + ".json"});
        ASSERT_EQ(part.status, 0) << part.out << part.err;
    }
    // A report of the other variant. Its marks do not matter here, so the test asks only that the
    // run ended by itself.
    Ran big = judge(d, {"--grade=one", "--big", "--families=examples", "--seed=1", "--report=json:big.json"});
    ASSERT_EQ(big.end, ChildEnd::EXITED) << big.err;
    // The text is 11 characters long, so the parser meets the end of the input at column 12, the
    // column in the expected message.
    write_file(d + "/cut.json", "{\"report\": ");
    // The byte 0xff is the 14th character of the line: eleven up to the blank, the opening quote,
    // the x, then the byte itself.
    write_file(d + "/bytes.json", "{\"report\": \"x\xff\"}");
    // Valid json, but 100 levels deep where 64 are allowed, so the depth alone is the reason for
    // refusing it.
    write_file(d + "/deep.json", std::string(100, '[') + std::string(100, ']'));
    // Valid json with a list of students, but the report field does not name a class report, and
    // that is enough to refuse it.
    write_file(d + "/other.json", "{\"report\": \"something else\", \"students\": []}");
    // $D stands for the directory made above, whose name differs in each run. The row with the
    // notes expects two lines, so its message contains the second line's program name itself.
    const BadCase cases[] = {
        {"missing",
         {"--grade=$D/none"},
         "cannot read the class directory '$D/none': No such file or directory"},
        {"empty", {"--grade=$D/empty"}, "the class directory '$D/empty' holds no submission"},
        {"nothing but notes",
         {"--grade=$D/odd"},
         "warning: skipped '$D/odd/notes.txt': not a submission\nfactref-judge: the class directory '$D/odd' "
         "holds no submission"},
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
         "the whole class is given twice: '$D/seed1.json' and '$D/seed1.json'"},
        {"merge of a file cut short",
         {"--merge=$D/cut.json"},
         "'$D/cut.json' is not json: line 1, column 12: syntax error while parsing value - unexpected end of "
         "input; expected '[', '{', or a literal"},
        {"merge of bytes that are not UTF-8",
         {"--merge=$D/bytes.json"},
         "'$D/bytes.json' is not json: line 1, column 14: syntax error while parsing value - invalid string: "
         "ill-formed UTF-8 byte"},
        {"merge of a deep file",
         {"--merge=$D/deep.json"},
         "'$D/deep.json' is not json: nesting deeper than 64"},
        {"merge of another json",
         {"--merge=$D/other.json"},
         "'$D/other.json' is not a class report of factref-judge (--grade --report=json)"},
        {"merge-partial alone",
         {"--grade=$D/one", "--merge-partial"},
         "--merge-partial goes with --merge=REPORT.json,..."},
        {"program",
         {"--grade=$D/one", "--", "./a.out"},
         "grading takes no PROGRAM ('./a.out'): every entry of the --grade directory is one"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        // The dollar sign has to be escaped, because in a regular expression it would mean the end
        // of the text.
        for (std::string arg : c.args) args.push_back(std::regex_replace(arg, std::regex("\\$D"), d));
        Ran run = judge(d, args);
        EXPECT_EQ(run.status, GRADE_USAGE);
        EXPECT_EQ(run.out, "");
        // Standard error is compared as a whole, so an additional line fails the test as surely as
        // a wrong one.
        EXPECT_EQ(run.err, "factref-judge: " + std::regex_replace(c.message, std::regex("\\$D"), d) + "\n");
    }
}

// File names are a student's bytes: grading's own lines on standard error
// show them through visible_text, never an escape sequence or a carriage
// return that could clear the terminal or forge a line.
TEST(Grading, FileNamesReachStandardErrorEscaped) {
    std::string d = make_dir("names");
    mkdir((d + "/class").c_str(), 0755);
    // A real escape byte and a real carriage return in the file's name. The \x escape ends at the
    // bracket, which is not a hexadecimal digit.
    write_file(d + "/class/x\x1b[2Jy\r.txt", "notes\n");
    write_file(d + "/class/z\x1b]0;t\x07.md", "notes\n");
    mkdir((d + "/one").c_str(), 0755);
    write_file(d + "/one/sieve.c", read_file(std::string(CLASS_DIR) + "/sieve.c"));
    struct NameCase {
        std::vector<std::string> args;
        std::string err;
    };
    // Three ways for a name to reach an error line: an entry of the class, the class directory
    // itself, and the file of a report whose directory does not exist.
    const NameCase cases[] = {
        {{"--grade=class"},
         "factref-judge: warning: skipped 'class/x\\x1b[2Jy\\r.txt': not a submission\n"
         "factref-judge: warning: skipped 'class/z\\x1b]0;t\\x07.md': not a submission\n"
         "factref-judge: the class directory 'class' holds no submission\n"},
        {{"--grade=n\x1b[2J\ro"},
         "factref-judge: cannot read the class directory 'n\\x1b[2J\\ro': No such file or directory\n"},
        {{"--grade=one", "--report=csv:out\x1b[2J/c.csv"},
         "factref-judge: cannot write the report 'out\\x1b[2J/c.csv'\n"},
    };
    for (const NameCase& c : cases) {
        Ran run = judge(d, c.args);
        EXPECT_EQ(run.status, GRADE_USAGE);
        EXPECT_EQ(run.err, c.err);
        // Holds whatever the expected texts say: apart from the newline, no byte below 0x20 may
        // come out.
        for (char byte : run.err)
            EXPECT_TRUE(byte == '\n' || static_cast<unsigned char>(byte) >= 0x20) << run.err;
    }
    std::filesystem::remove_all(d);
}

// Hostile builds, one row each: each costs its own points and nothing else,
// and nothing the build writes outside the sandbox's scratch reaches the
// host. The isolation rows need the sandbox; where the kernel forbids it
// they are left out and the test skips with the reason.
// Ctrl-C in the middle of a class: grading ends every run and dies by the
// signal, so that a shell loop around it stops, and leaves no file behind.
TEST(Grading, AnInterruptEndsItByTheSameSignal) {
    std::string dir = make_dir("interrupt");
    // Separate from the class directory, so that the check at the end sees just what the
    // interrupted run left.
    std::string tmp = make_dir("interrupt-tmp");
    write_file(dir + "/endless.c", read_file(std::string(CLASS_DIR) + "/endless.c"));
    // Started by fork and not through run_in, which returns only when the command has ended; here
    // the process id is needed while it runs.
    pid_t grading_pid = fork();
    ASSERT_GE(grading_pid, 0);
    if (grading_pid == 0) {
        // Set in the child after the fork, so the test's own TMPDIR does not change for the tests
        // that follow.
        setenv("TMPDIR", tmp.c_str(), 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // Runs the judge directly, with no shell between, so the signal sent to grading_pid
        // reaches the judge itself.
        execl(JUDGE_PATH, "factref-judge", ("--grade=" + dir).c_str(), "--families=hard", "-j", "2",
              static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the destructors, so the child does not delete
        // the directories listed in g_made.
        _exit(127);
    }
    // Long enough to build and start the endless instances.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Sent to the one process and not to a group: the runs it started get no signal from here, so
    // ending them is the grading's own task.
    kill(grading_pid, SIGINT);
    int status = 0;
    bool ended = false;
    // Asks without blocking every 10 ms, 1000 times at most, so a grading that ignores the signal
    // costs about ten seconds and does not hang the test.
    for (int tries = 0; tries < 1000 && !ended; ++tries) {
        ended = waitpid(grading_pid, &status, WNOHANG) == grading_pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Kills and reaps a grading that did not stop, so no process outlives the test. The check
    // below then fails, as it should.
    if (!ended) {
        kill(grading_pid, SIGKILL);
        waitpid(grading_pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    // An exit with some status would not do: a shell can tell that a command died of the interrupt
    // only if it was ended by the signal.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    // The builds and inputs in progress at the moment of the signal have to be cleaned up as well.
    EXPECT_EQ(entries(tmp), std::vector<std::string>{});
}

// One submission meant to do harm while it is built, and the row it has to end up with.
struct HostileBuild {
    const char* name;
    // An empty file name means that the submission is itself a single file called name; otherwise
    // name is a directory with these files in it.
    std::vector<std::pair<std::string, std::string>>
        files;        // under the submission's directory; "" for a file
    // A regular expression that has to match the complete line. Each one starts with the
    // submission's name, so it can match no other row.
    const char* row;  // the expected row of the class table
    bool needs_sandbox;
};

TEST(Grading, HostileBuildsCostOnlyTheirOwnPoints) {
    std::string dir = make_dir("hostile");
    std::string outside = make_dir("outside");
    const char* home = std::getenv("HOME");
    // Used only if HOME is an absolute path. Left empty otherwise, and then the write and the
    // check of it are both dropped.
    std::string home_file =
        home != nullptr && *home == '/' ? std::string(home) + "/factref-grade-test-written" : "";
    std::string sieve = read_file(std::string(CLASS_DIR) + "/sieve.c");
    // Recipe lines start with a tab, and the "-" after it tells make to go on when the command
    // fails. A touch that is refused therefore does not break the build, and the submission can
    // still earn its points.
    std::string writes = "\t-touch " + dir + "/written " + outside + "/written" +
                         (home_file.empty() ? "" : " " + home_file) + "\n";
    // make turns $$$$ into $$, the shell's own process id, so the first recipe kills its own
    // shell. In writes-outside the row expects full marks: the attempt to write is not punished,
    // it just has no effect on the host. The fork bomb and the 300000000 bytes need limits that
    // the sandbox sets, hence their flag.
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
         "writes-outside +ok +1/1 +16/16 +-",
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
    // The honest neighbour. Its row must show full marks however the builds around it end.
    write_file(dir + "/sieve.c", sieve);
    // Whether this kernel allows the sandbox: a run that insists on it.
    Ran probe =
        judge(make_dir("probe"), {"--grade=" + dir, "--families=examples", "--count=1", "--sandbox=on"});
    // A run that insists on the sandbox ends with the usage status where the kernel refuses it.
    // The probe comes before the hostile entries are written, so it builds nothing but sieve.c.
    bool isolated = probe.status != GRADE_USAGE;
    std::vector<std::string> rows = {"sieve\\.c +ok +1/1 +16/16 +-"};
    for (const HostileBuild& build : table) {
        // The entry is left out of the class and not merely out of the expectations, so a fork
        // bomb is never built without a sandbox.
        if (build.needs_sandbox && !isolated) continue;
        rows.push_back(build.row);
        // The form with an empty file name: written straight into the class directory, with no
        // directory of its own.
        if (build.files.size() == 1 && build.files[0].first.empty()) {
            write_file(dir + "/" + build.name, build.files[0].second);
            continue;
        }
        mkdir((dir + "/" + build.name).c_str(), 0755);
        for (const auto& [file, text] : build.files) write_file(dir + "/" + build.name + "/" + file, text);
    }
    std::sort(rows.begin(), rows.end());
    // The shorter build timeout bounds what a build that does not end by itself can cost the test.
    Ran run = judge(make_dir("hostile-out"), {"--grade=" + dir, "--families=examples", "--build-timeout=10"});
    EXPECT_EQ(run.status, GRADE_NOT_FULL) << run.out << run.err;
    std::vector<std::string> lines = lines_of(run.out);
    // The heading, the note and the summary make up the 3.
    ASSERT_EQ(lines.size(), rows.size() + 3) << run.out << run.err;
    std::vector<std::string> got(lines.begin() + 1,
                                 lines.begin() + 1 + static_cast<std::ptrdiff_t>(rows.size()));
    std::sort(got.begin(), got.end());
    // The number of rows is already known to be right, and each pattern carries its own name, so a
    // match for every pattern leaves no row unexplained.
    for (const std::string& row : rows) {
        bool found = std::any_of(got.begin(), got.end(), [&row](const std::string& line) {
            return std::regex_match(line, std::regex(row));
        });
        EXPECT_TRUE(found) << row << "\n" << run.out;
    }
    // -1 means that the file is not there. The build did run touch on it, so it was kept from the
    // host's directory.
    EXPECT_EQ(access((dir + "/written").c_str(), F_OK), -1);
    EXPECT_EQ(entries(outside), std::vector<std::string>{});
    if (!home_file.empty()) {
        EXPECT_EQ(access(home_file.c_str(), F_OK), -1);
    }
    // Comes last, so that the rows which need no sandbox have been checked by then. A failure
    // among them still counts.
    if (!isolated) GTEST_SKIP() << "the isolation rows need the sandbox: " << probe.err;
}

// ---------------------------------------------------------------------------
// Hostile bytes through every text writer: the text report, the class table
// and the feedback show each escaped, and nothing raw.

struct HostileText {
    const char* name;
    // A std::string and not a C string, since one of the texts has a zero byte in its middle.
    std::string raw;
    const char* shown;
};

// The text with NUL gives its length, as a plain literal would end at the zero byte. The last row
// is split into two literals because "\x9b2" would read the 2 as part of the hexadecimal number.
// It is valid UTF-8 for a control character, so both of its bytes are expected escaped;
// \xed\xa0\x80 encodes a surrogate, which UTF-8 does not allow.
const HostileText HOSTILE_TEXTS[] = {
    {"escape sequences", "\x1b[2J\x1b[H\x1b]0;title\x07", "\\x1b[2J\\x1b[H\\x1b]0;title\\x07"},
    {"carriage return", "failed\rok    ", "failed\\rok    "},
    {"NUL", std::string("a\0b", 3), "a\\0b"},
    {"not UTF-8", "\xff\xc3(\xed\xa0\x80", "\\xff\\xc3(\\xed\\xa0\\x80"},
    {"a forged line", "x\nall 16 instances passed", "x\\nall 16 instances passed"},
    {"a forged row", "x\nevil  ok  2/2  16/16  41/41  -", "x\\nevil  ok  2/2  16/16  41/41  -"},
    {"a C1 CSI",
     "\xc2\x9b"
     "2J",
     "\\xc2\\x9b"
     "2J"},
};

// Two passes: the first refuses control bytes other than the newline, tabs included, and the
// second checks that what remains, the bytes from 0x80 up, forms valid UTF-8.
void expect_nothing_raw(const std::string& text, const char* writer) {
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        // 0x7f is the delete character, the one control byte that lies above 0x20 in ASCII.
        EXPECT_TRUE(byte == '\n' || (byte >= 0x20 && byte != 0x7f))
            << writer << ": a raw byte " << int(byte) << " in\n"
            << text;
    }
    // Set by decode_utf8 to the number of bytes it read, and used by the loop to step to the next
    // character.
    std::size_t length = 0;
    for (std::size_t at = 0; at < text.size(); at += length)
        ASSERT_NE(decode_utf8(text, at, length), INVALID_UTF8) << writer << " at " << at << ":\n" << text;
}

std::string text_report_of(const RunRecord& run) {
    // The writer wants a FILE*, so it gets a temporary one that disappears when it is closed. Text
    // it prints anywhere else would not be seen here.
    std::FILE* file = std::tmpfile();
    write_text_report(run, file);
    std::string text;
    // Going from writing to reading on the same stream needs a repositioning between them; this
    // one also goes back to the start.
    std::rewind(file);
    // c is an int so that a byte 0xff stays distinct from EOF. As a char it could end the loop
    // early, and 0xff is one of the bytes under test.
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

std::string class_table_of(const ClassRecord& record) {
    // The same way through a temporary file as in text_report_of.
    std::FILE* file = std::tmpfile();
    write_class_table(record, file);
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

// Puts one hostile text into every field that comes from a student, a test directory or a
// compiler, then demands two things of each writer: nothing raw in the output, and the expected
// escaped form in its place. The second rules out a writer that simply drops the text.
TEST(TextWriters, HostileBytesComeOutEscaped) {
    for (const HostileText& h : HOSTILE_TEXTS) {
        SCOPED_TRACE(h.name);
        InstanceRecord failure;
        failure.family = "tests";
        failure.case_name = h.raw;
        failure.verdict = Verdict::WRONG_OUTPUT;
        failure.detail = "wrong output " + h.raw;
        failure.description = h.raw;
        failure.hint = "standard error holds a sanitizer's report: " + h.raw;
        failure.replay = "factref-judge --replay=tests/x -- ./" + h.raw;
        failure.detailed = true;
        failure.shown_input = "\"1\\n0\\n\"";
        // The differences come from the judge's own comparison, as in a real run, so its escaping
        // of the program's output is tested along with the rest.
        failure.differences = first_difference_text("2 x 5\n", h.raw + "\n", "standard output");
        RunRecord run;
        run.notices = {"tests " + h.raw + ": plain layout"};
        FamilyRecord family;
        family.name = h.raw;
        family.instances = 1;
        // The counts are indexed by the verdict's number, so this one has to agree with the
        // verdict of the failure above.
        family.by_verdict[static_cast<int>(Verdict::WRONG_OUTPUT)] = 1;
        run.families = {family};
        run.results = {failure};
        run.planned = 1;
        run.largest_cpu_at = instance_label(failure);
        std::string report = text_report_of(run);
        expect_nothing_raw(report, "text report");
        EXPECT_NE(report.find("  instance: " + std::string(h.shown) + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find("  hint:     standard error holds a sanitizer's report: " +
                              std::string(h.shown) + "\n"),
                  std::string::npos)
            << report;
        // The case name and the detail meet in one line here, so a raw newline in either would
        // split it and could pass for a line of the judge's own.
        EXPECT_NE(report.find("\nFAIL tests/" + std::string(h.shown) + ": wrong output " + h.shown + "\n"),
                  std::string::npos)
            << report;

        // A class of two: one that was built and failed an instance, and one that was not built,
        // so that the command, the log and the first error all carry the text.
        ClassRecord record;
        record.families = {{h.raw, 1}};
        StudentRecord built;
        built.name = h.raw;
        built.build.ok = true;
        built.build.needed = true;
        built.build.command = "cc -o " + h.raw;
        built.build.log = "warning: " + h.raw + "\n";
        built.families = {{h.raw, 1, 0, 1, 0, 1}};
        built.results = {failure};
        StudentRecord broken;
        broken.name = "broken";
        broken.build.needed = true;
        broken.build.log = h.raw;
        broken.build.first_error = "x.c:1:1: error: " + h.raw;
        broken.families = {{h.raw, 1, 0, 1, 0, 1}};
        record.students = {broken, built};
        // By reference, because score_student writes the scores into the record that the table and
        // the feedback are made from.
        for (StudentRecord& student : record.students) score_student(record, student);
        std::string table = class_table_of(record);
        expect_nothing_raw(table, "class table");
        EXPECT_NE(table.find("build failed: x.c:1:1: error: " + std::string(h.shown) + "\n"),
                  std::string::npos)
            << table;
        // The name column is as wide as its widest name, and the other name, "broken", has 6
        // characters. The text with NUL is shown in 4 columns and is padded to 6; longer ones set
        // the width themselves. Two blanks and the build's state follow.
        std::string name_cell = pad_right(h.shown, std::max<std::size_t>(display_width(h.shown), 6));
        EXPECT_NE(table.find("\n" + name_cell + "  ok"), std::string::npos) << table;
        for (const StudentRecord& student : record.students) {
            std::string feedback = feedback_text(record, student);
            expect_nothing_raw(feedback, "feedback");
            // The built submission shows its command and the broken one its first error, both with
            // the text escaped.
            EXPECT_NE(feedback.find(student.build.ok
                                        ? "  cc -o " + std::string(h.shown) + "\n"
                                        : "Not judged: x.c:1:1: error: " + std::string(h.shown) + "\n"),
                      std::string::npos)
                << feedback;
            // The hint line as the text report shows it, below the replay line.
            if (student.build.ok) {
                EXPECT_NE(feedback.find("\n  hint:     standard error holds a sanitizer's report: " +
                                        std::string(h.shown) + "\n"),
                          std::string::npos)
                    << feedback;
            }
        }
    }
}

// The display columns where each blank-separated word of a line starts and
// ends (a UTF-8 name counts its characters, not its bytes).
std::vector<std::pair<std::size_t, std::size_t>> word_columns(const std::string& line) {
    // Gives a start and an end for each word, both in columns. "ab  cd" gives (0,2) and (4,6).
    std::vector<std::pair<std::size_t, std::size_t>> words;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        // The last word has no blank after it; find then returns npos, and min puts the line's
        // length in its place.
        std::size_t end = std::min(line.find(' ', start), line.size());
        // Measures the text in front of the word and not the number of bytes: petr-dvořák.c has 15
        // bytes but ends at column 13.
        words.push_back({display_width(line.substr(0, start)), display_width(line.substr(0, end))});
        at = end;
    }
    return words;
}

// Names and build logs of hostile bytes reach neither the table nor the
// feedback raw: a name with an escape sequence and a carriage return, a
// build whose first error clears a line and draws a forged row; a UTF-8
// name keeps the columns in line.
TEST(Grading, HostileNamesAndLogsAreEscapedAndUtf8NamesAligned) {
    std::string dir = make_dir("hostile-names");
    mkdir((dir + "/class").c_str(), 0755);
    std::string sieve = read_file(std::string(CLASS_DIR) + "/" + CORRECT);
    // The two accented letters take two bytes each, so padding by bytes would pull this row two
    // columns to the left of the others.
    write_file(dir + "/class/petr-dvo\xc5\x99\xc3\xa1k.c", sieve);
    write_file(dir + "/class/esc\x1b[31m\r.c", sieve);
    mkdir((dir + "/class/evil-build").c_str(), 0755);
    // The @ keeps make from printing the command, and printf turns \033 into a real escape byte.
    // On a terminal the sequence would clear the line, go up by one and draw a row with full marks
    // over the real one. exit 1 makes the build fail, so this text becomes its first error.
    write_file(dir + "/class/evil-build/Makefile",
               "all:\n\t@printf 'x.c:1:1: error: \\033[2K\\r\\033[1Aevil  ok  2/2  16/16  -\\n'; exit 1\n");
    Ran run = judge(dir, {"--grade=class", "--families=examples,edge", "--count=2", "--feedback=feedback"});
    EXPECT_EQ(run.status, GRADE_NOT_FULL) << run.out << run.err;
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 6u) << run.out;
    // The escaped name is 15 columns wide and the widest in the table, so exactly two blanks
    // separate it from the build's state.
    EXPECT_EQ(lines[1].rfind("esc\\x1b[31m\\r.c  ok", 0), 0u) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2],
                                 std::regex("evil-build +failed +0/2 +- +- +build failed: x\\.c:1:1: error: "
                                            "\\\\x1b\\[2K\\\\r\\\\x1b\\[1Aevil  ok  2/2  16/16  -")))
        << lines[2];
    // 13 columns wide and followed by 4 blanks, so "ok" starts at column 17, the same as 15 + 2 in
    // the row of the escaped name.
    EXPECT_EQ(lines[3].rfind("petr-dvo\xc5\x99\xc3\xa1k.c    ok", 0), 0u) << lines[3];
    // Every row's columns where the header's are: build and name start, the numbers end, in line.
    std::vector<std::pair<std::size_t, std::size_t>> header = word_columns(lines[0]);
    ASSERT_GE(header.size(), 5u) << lines[0];
    // The build column is aligned on the left, so the starts are compared. The points and the two
    // family columns are aligned on the right, so their ends are, which also holds for a lone "-".
    for (std::size_t row = 1; row <= 3; ++row) {
        std::vector<std::pair<std::size_t, std::size_t>> words = word_columns(lines[row]);
        ASSERT_GE(words.size(), 5u) << lines[row];
        EXPECT_EQ(words[1].first, header[1].first) << lines[row];  // build
        for (std::size_t w = 2; w < 5; ++w) EXPECT_EQ(words[w].second, header[w].second) << lines[row];
    }
    std::string feedback = read_file(dir + "/feedback/evil-build.txt");
    EXPECT_NE(feedback.find("\nx.c:1:1: error: \\x1b[2K\\r\\x1b[1Aevil  ok  2/2  16/16  -\n"),
              std::string::npos)
        << feedback;
    // The name of the feedback file on disk keeps the student's raw bytes; it is the text inside
    // that has to be escaped.
    for (const std::string& text : {run.out, feedback, read_file(dir + "/feedback/esc\x1b[31m\r.c.txt")}) {
        for (char c : text) {
            unsigned char byte = static_cast<unsigned char>(c);
            // A tab is allowed in this check, unlike in expect_nothing_raw.
            EXPECT_TRUE(byte == '\n' || byte == '\t' || (byte >= 0x20 && byte != 0x7f))
                << "a raw byte " << int(byte) << " in\n"
                << text;
        }
    }
    std::filesystem::remove_all(dir);
}

// Languages by table: a class of C, Java, Rust and Python, a README beside
// them, an extension no row knows and a --run whose interpreter is missing.

bool on_path(const char* program) {
    // command -v is built into the shell, so it has to be run by sh. The status is 0 when the
    // program was found.
    return run_in("/", "", {"sh", "-c", std::string("command -v ") + program + " >/dev/null"}).status == 0;
}

// The pattern has to cover a whole line, so a row with something extra at its end does not count.
bool matches_a_line(const std::vector<std::string>& lines, const std::string& pattern) {
    return std::any_of(lines.begin(), lines.end(), [&pattern](const std::string& line) {
        return std::regex_match(line, std::regex(pattern));
    });
}

// Mixes submissions that work, fail, have no known language or lack their interpreter, and checks
// that each gets its own row and that the feedback gives away no path.
TEST(Grading, AClassOfFourLanguagesAndAReadme) {
    std::string dir = make_dir("languages");
    std::string out = make_dir("languages-out");
    std::string tmp = make_dir("languages-tmp");
    write_file(dir + "/erin.c", read_file(std::string(CLASS_DIR) + "/" + FAULTY));
    write_file(dir + "/pyotr.py", read_file(std::string(LANGUAGES_DIR) + "/pyotr.py"));
    write_file(dir + "/README.txt", "how the class was handed in\n");
    // No --build or --run covers this extension, so it becomes a failed row. README.txt is skipped
    // with a warning and gets no row.
    write_file(dir + "/weird.xyz", "not a language\n");
    write_file(dir + "/zed.zz", "run by an interpreter that is not there\n");
    // The rows that hold on any machine with a C compiler and Python. Those for Java and Rust are
    // added below if their tools are there.
    std::vector<std::string> rows = {
        "erin\\.c +ok +0(\\.[0-9]+)?/1 +[0-9]+/[0-9]+ +examples:[0-9]+ wrong output",
        "pyotr\\.py +ok +1/1 +16/16 +-",
        "weird\\.xyz +failed +0/1 +- +build failed: no --build or --run for '\\.xyz' files",
        "zed\\.zz +ok +0/1 +- +cannot start 'factref-no-such-interpreter': no such program in PATH",
    };
    std::string missing;
    // All three tools have to be present. If one is not, the submission is not written either, so
    // the number of rows still agrees.
    if (on_path("javac") && on_path("jar") && on_path("java")) {
        mkdir((dir + "/jana").c_str(), 0755);
        write_file(dir + "/jana/Main.java", read_file(std::string(LANGUAGES_DIR) + "/jana/Main.java"));
        rows.push_back("jana +ok +1/1 +16/16 +-");
    } else {
        missing += " javac, jar or java";
    }
    if (on_path("rustc")) {
        write_file(dir + "/rust.rs", read_file(std::string(LANGUAGES_DIR) + "/rust.rs"));
        rows.push_back("rust\\.rs +ok +1/1 +16/16 +-");
    } else {
        missing += " rustc";
    }
    // Gives most options as two words and --run joined by "=", so both spellings pass through one
    // real run. The --run for zz names an interpreter that does not exist: the language is known
    // then, and the failure comes at the start and not at the build.
    Ran run = judge(out,
                    {"--grade", dir, "--families", "examples", "-j", "4", "--feedback", "feedback",
                     "--run=zz:factref-no-such-interpreter {src}"},
                    tmp);
    EXPECT_EQ(run.status, GRADE_NOT_FULL) << run.out << run.err;
    // Exactly one warning, so neither weird.xyz nor zed.zz is reported as skipped.
    EXPECT_EQ(run.err, "factref-judge: warning: skipped '" + dir + "/README.txt': not a submission\n");
    std::vector<std::string> lines = lines_of(run.out);
    // The heading, the note and the summary are the 3 besides the submissions.
    ASSERT_EQ(lines.size(), rows.size() + 3) << run.out;
    for (const std::string& row : rows) EXPECT_TRUE(matches_a_line(lines, row)) << row << "\n" << run.out;
    EXPECT_EQ(entries(tmp), std::vector<std::string>{});

    // The feedback names what the student handed in, and no path of this machine.
    std::string erin = read_file(out + "/feedback/erin.c.txt");
    EXPECT_NE(erin.find("Build: ok\n  cc -std=c11 -O2 -Wall -o erin erin.c -lm\n"), std::string::npos)
        << erin;
    // The judge is named without a directory here, so the student can use the line wherever the
    // program is installed.
    EXPECT_TRUE(std::regex_search(
        erin, std::regex("\n  replay:   factref-judge --replay=examples:[0-9]+ -- \\./erin\n")))
        << erin;
    std::string pyotr = read_file(out + "/feedback/pyotr.py.txt");
    EXPECT_NE(pyotr.find("\nLanguage: py (its CPU limits are 5 times the families')\n"), std::string::npos)
        << pyotr;
    std::string zed = read_file(out + "/feedback/zed.zz.txt");
    EXPECT_NE(zed.find("Not judged: cannot start 'factref-no-such-interpreter'"), std::string::npos) << zed;
    const char* home = std::getenv("HOME");
    // The class, the output and the temporary directory, the build tree and /tmp/: the places this
    // run used and could have let slip into a message.
    std::vector<std::string> paths = {dir, out, tmp, BUILD_DIR, "/tmp/"};
    // A HOME of "/" is left out, since "//" or a bare slash would say nothing about a leak.
    if (home != nullptr && std::string(home).size() > 1) paths.push_back(std::string(home) + "/");
    for (const std::string& name : entries(out + "/feedback")) {
        std::string text = read_file(out + "/feedback/" + name);
        for (const std::string& path : paths)
            EXPECT_EQ(text.find(path), std::string::npos) << path << " in " << name << ":\n" << text;
    }
    // Skips after all the checks, and names the missing tools, so a run with fewer rows does not
    // look like a full one.
    if (!missing.empty()) GTEST_SKIP() << "not on this machine:" << missing << " (those rows are left out)";
}

// A Java source and the class name expected from it. Empty where no class declares main.
struct MainClassCase {
    const char* source;
    const char* main_class;
};

// What {class} is: the class that declares main, with its package.
TEST(Languages, JavasMainClassComesFromTheSources) {
    // The second source puts a class without main first and swaps "static public", so neither the
    // first class nor one fixed order of words will do. The third has a package line inside a
    // comment, which must not count, and the varargs form of main with blanks around it.
    const MainClassCase cases[] = {
        {"public class Main {\n    public static void main(String[] args) {}\n}\n", "Main"},
        {"package app.hw;\n\nclass Helper {}\nclass Solver {\n  static public void main(String[] a) {}\n}\n",
         "app.hw.Solver"},
        {"// package not.this;\nrecord Point(int x) {}\nfinal class Go { public static void main (String... "
         "a) {} }\n",
         "Go"},
        {"class NoMain { void run() {} }\n", ""},
    };
    std::string dir = make_dir("java");
    for (const MainClassCase& c : cases) {
        SCOPED_TRACE(c.source);
        // Each case overwrites the same file, so the directory holds one source at a time and no
        // main class is left over from the case before.
        write_file(dir + "/erin.java", c.source);
        EXPECT_EQ(java_main_class(dir, {"erin.java"}), c.main_class);
    }
}

// ---------------------------------------------------------------------------
// One option table for the judge and grading.

// What a parse gave, as text, for comparing two parses.
std::string parsed(const GradeOptions& o) {
    // Most lists go in by their size and plain values as they are. An option whose field is not
    // written here would look like the default in the test below and fail it, so a new option
    // needs its field added.
    std::ostringstream text;
    const JudgeOptions& j = o.judge;
    text << o.class_dir << '|' << o.merge.size() << '|' << o.build_seconds << '|' << o.points.size() << '|'
         << scoring_name(o.scoring) << '|' << o.feedback_dir << '|' << o.reports.size() << '|'
         << o.secret_tests.size() << '|' << o.shard << '/' << o.shards << '|' << j.family_names.size() << '|'
         << j.count << '|' << j.base_seed << '|' << j.time_limit_seconds << '|' << j.family_time_limits.size()
         << '|' << j.timeout_seconds << '|' << j.memory_mib << '|' << j.jobs << '|' << j.ignore_stderr << '|'
         << j.shrink << '|' << j.max_failures << '|' << j.save_inputs_dir << '|'
         << static_cast<int>(j.sandbox) << '|' << j.test_dirs.size() << '|' << static_cast<int>(j.variant)
         << '|';
    // Written out in full, because --build, --run and --time-factor can change a language that
    // exists already, and then the size of the table stays the same.
    for (const Language& language : j.languages)
        text << language.name << ':' << language.build << ':' << language.run << ':' << language.time_factor
             << ';';
    for (const std::string& option : j.verdict_options) text << option << ';';
    return text.str();
}

// An option and one valid value for it, different from the default.
struct OptionCase {
    const char* name;
    const char* value;
};

// Every option that takes a value, judge's and grading's, with a good one.
const OptionCase VALUE_OPTIONS[] = {
    {"--families", "examples,edge"},
    {"--count", "7"},
    {"--seed", "99"},
    {"--time-limit", "3"},
    {"--time-factor", "py:2.5"},
    {"--timeout", "9"},
    {"--memory", "512"},
    {"--jobs", "3"},
    {"--sandbox", "off"},
    {"--max-failures", "4"},
    {"--save-inputs", "saved"},
    {"--tests", "teacher"},
    {"--merge", "a.json,b.json"},
    {"--shard", "2/3"},
    {"--feedback", "fb"},
    {"--report", "csv:c.csv"},
    {"--build", "c:gcc -o {out} {src}"},
    {"--run", "py:pypy3 {src}"},
    {"--build-timeout", "5"},
    {"--points", "examples:2"},
    {"--scoring", "all"},
    {"--secret-tests", "hidden"},
};

// Parses "--name=value" and "--name value" and compares the two outcomes, then compares with a
// parse without the option, so a value that is accepted and then ignored is noticed.
TEST(Options, EveryOptionTakesItsValueInBothForms) {
    for (const OptionCase& c : VALUE_OPTIONS) {
        SCOPED_TRACE(c.name);
        std::string joined = std::string(c.name) + "=" + c.value;
        // --merge takes the place of --grade, so it gets a command line without the class
        // directory.
        bool merging = std::string(c.name) == "--merge";
        std::vector<std::string> base = {"factref-judge"};
        if (!merging) base.push_back("--grade=class");
        // Both start from the same words; the first gets the joined form, the second the option
        // and its value as two words.
        std::vector<std::vector<std::string>> forms = {base, base};
        forms[0].push_back(joined);
        forms[1].insert(forms[1].end(), {c.name, c.value});
        std::string results[2];
        for (int f = 0; f < 2; ++f) {
            // Holds pointers into the strings of forms, which stay unchanged and alive until the
            // parse is over.
            std::vector<const char*> argv;
            for (const std::string& word : forms[static_cast<std::size_t>(f)]) argv.push_back(word.c_str());
            GradeOptions options;
            std::string error;
            EXPECT_TRUE(parse_grade_options(static_cast<int>(argv.size()), argv.data(), options, error))
                << error;
            results[f] = parsed(options);
        }
        EXPECT_EQ(results[0], results[1]);
        GradeOptions defaults;
        std::vector<const char*> argv = {"factref-judge",
                                         merging ? "--merge=a.json,b.json" : "--grade=class"};
        std::string error;
        ASSERT_TRUE(parse_grade_options(static_cast<int>(argv.size()), argv.data(), defaults, error));
        // For --merge the command line of the defaults is the same one as under test, so there is
        // no difference to ask for.
        if (!merging) {
            EXPECT_NE(results[0], parsed(defaults)) << "the value changed nothing";
        }
    }
}

// The judge's own options that grading refuses, in a judge run.
std::string parsed_judge(const JudgeOptions& j) {
    std::ostringstream text;
    text << j.replay << j.replay_family << j.replay_seed << j.replay_case << '|' << j.write_dir << '|'
         << static_cast<int>(j.write_format) << '|' << j.reports.size() << '|' << j.jobs << '|'
         << j.program.size() << '|' << j.time_factor;
    for (const ReportRequest& report : j.reports) text << report.file << ';';
    return text.str();
}

// -j stands here in its short form, whose value follows with or without a blank and has no "=".
const OptionCase JUDGE_VALUE_OPTIONS[] = {
    {"--replay", "examples:3"},
    {"--report", "tap:r.tap"},
    {"--write", "set"},
    {"--write-format", "contest"},
    {"-j", "5"},
};

TEST(Options, TheJudgesOwnOptionsTakeTheirValueInBothForms) {
    for (const OptionCase& c : JUDGE_VALUE_OPTIONS) {
        SCOPED_TRACE(c.name);
        // True for --write and for --write-format, as both start with the same letters.
        bool writes = std::string(c.name).rfind("--write", 0) == 0;
        // A second dash marks a long option, which is joined with "=". A short one is joined
        // directly: -j and 5 give -j5.
        std::string joined = std::string(c.name) + (c.name[1] == '-' ? "=" : "") + c.value;
        std::vector<std::vector<std::string>> forms = {{"factref-judge", joined},
                                                       {"factref-judge", c.name, c.value}};
        std::string results[2];
        for (int f = 0; f < 2; ++f) {
            std::vector<std::string>& words = forms[static_cast<std::size_t>(f)];
            // --write-format means something only beside --write, so that is added, while --write
            // itself already has its value.
            if (writes && std::string(c.name) != "--write") words.push_back("--write=set");
            // The other options belong to a run, which needs a program after "--". It is never
            // started: the words are only parsed.
            if (!writes) words.insert(words.end(), {"--", "./prog"});
            std::vector<const char*> argv;
            for (const std::string& word : words) argv.push_back(word.c_str());
            JudgeOptions options;
            std::string error;
            EXPECT_TRUE(parse_judge_options(static_cast<int>(argv.size()), argv.data(), options, error))
                << error;
            results[f] = parsed_judge(options);
        }
        EXPECT_EQ(results[0], results[1]);
    }
}

// A command line that has to be refused, and the complete line it is refused with.
struct UsageCase {
    std::vector<std::string> args;
    const char* message;  // the line on standard error after "factref-judge: "
};

TEST(Options, MisspeltOptionsAndFamiliesGetADidYouMean) {
    std::string dir = make_dir("did-you-mean");
    write_file(dir + "/sieve.c", read_file(std::string(CLASS_DIR) + "/" + CORRECT));
    // Covers unknown options, unknown families in three different options, values out of range and
    // a value that is missing. A suggestion is expected for the misspelt names and none for the
    // bad values.
    const UsageCase cases[] = {
        {{"--family=examples", "--", "./a.out"},
         "unknown option '--family=examples' (did you mean '--families'? see --help)"},
        {{"--families=example", "--", "/bin/true"},
         "no family 'example' in the 64-bit variant (did you mean 'examples'?) (see --list)"},
        {{"--grade", dir, "--families", "egde"},
         "no family 'egde' in the 64-bit variant (did you mean 'edge'?) (see --list)"},
        {{"--grade", dir, "--feedbak=fb"},
         "unknown option '--feedbak=fb' (did you mean '--feedback'? see --help)"},
        {{"--grade", dir, "--scorring", "all"},
         "unknown option '--scorring' (did you mean '--scoring'? see --help)"},
        {{"--grade", dir, "--memory", "lots"},
         "invalid value in '--memory lots': MiB, a whole number from 0 (no limit) to 1048576"},
        {{"--grade", dir, "--shard", "4/3"},
         "invalid value in '--shard 4/3': K/N, whole numbers with 1 <= K <= N <= 10000"},
        {{"--grade"}, "option '--grade' needs a value: a directory of submissions"},
        {{"--time-limit", "volum:3", "--", "/bin/true"},
         "--time-limit names no family 'volum' of the 64-bit variant (did you mean 'volume'?) (see --list)"},
        {{"--grade", dir, "--families=examples,edge", "--points=exampels:2"},
         "--points names family 'exampels', which is not in this run (examples, edge) (did you mean "
         "'examples'?)"},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Ran run = judge(dir, c.args);
        EXPECT_EQ(run.status, GRADE_USAGE) << run.out;
        // The whole of standard error is compared, so the message must stand alone, with no usage
        // text after it.
        EXPECT_EQ(run.err, std::string("factref-judge: ") + c.message + "\n");
    }
    // The issue's own example: a separate value after --grade D.
    Ran run = judge(dir, {"--grade", dir, "--memory", "512", "--families", "examples"});
    // The class holds the correct submission alone, so the run ends with full marks.
    EXPECT_EQ(run.status, GRADE_FULL_MARKS) << run.err;
}

// A command to judge, the limit that --list then shows for one family, and the note about the
// factor.
struct FactorCase {
    std::vector<std::string> args;
    const char* volume;  // the volume family's CPU limit in --list
    const char* note;    // the line on standard error, or ""
};

// The interpreter a judge run names gives the language's time factor.
TEST(Options, TheInterpreterNamesTheTimeFactor) {
    // The family's own limit is 80 s, as the last row shows. A factor of 5 makes it 400 s, 2 makes
    // 160 s and 1.5 makes 120 s. An explicit --time-limit is taken as it is, with no factor and no
    // note. ./python3-solver merely begins like an interpreter's name and gets no factor.
    const FactorCase cases[] = {
        {{"--", "python3", "sol.py"},
         "400 s",
         "python3 runs language py: the CPU limits are 5 times the families' (--time-factor=py:F)\n"},
        {{"--", "/usr/bin/python3.11", "sol.py"},
         "400 s",
         "/usr/bin/python3.11 runs language py: the CPU limits are 5 times the families' "
         "(--time-factor=py:F)\n"},
        {{"--", "java", "-cp", ".", "Main"},
         "160 s",
         "java runs language java: the CPU limits are 2 times the families' (--time-factor=java:F)\n"},
        {{"--time-factor", "py:1.5", "--", "python3", "sol.py"},
         "120 s",
         "python3 runs language py: the CPU limits are 1.5 times the families' (--time-factor=py:F)\n"},
        {{"--time-limit=3", "--", "python3", "sol.py"}, "3 s", ""},
        {{"--", "./python3-solver"}, "80 s", ""},
    };
    for (const FactorCase& c : cases) {
        // The word before the last is enough to tell the rows apart in a failure, and every row
        // has at least two words.
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        // --list prints the limits and does not judge, so the programs named here need not exist.
        std::vector<std::string> args = {"--list"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Ran run = judge("/", args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(
            std::regex_search(run.out, std::regex("\n64-bit +volume +[0-9]+ +" + std::string(c.volume))))
            << run.out;
        // The expected notes carry their own newline, so none is added here.
        EXPECT_EQ(run.err, c.note[0] == '\0' ? "" : std::string("factref-judge: ") + c.note);
    }
}

// ---------------------------------------------------------------------------
// The feedback as a whole, and the locks on the outputs.

TEST(Grading, FeedbackHoldsThisRunOnlyAndOutputsAreLocked) {
    std::string dir = make_dir("locks");
    std::string out = make_dir("locks-out");
    write_file(dir + "/sieve.c", read_file(std::string(CLASS_DIR) + "/" + CORRECT));
    std::vector<std::string> args = {"--grade=" + dir, "--families=examples", "--feedback=feedback",
                                     "--report=csv:class.csv"};
    mkdir((out + "/feedback").c_str(), 0755);
    // The feedback of a student who is not in this class. The run has to remove it, or it would
    // pass for a result of this grading.
    write_file(out + "/feedback/zoe.c.txt", "an earlier run's\n");
    Ran first = judge(out, args);
    EXPECT_EQ(first.status, GRADE_FULL_MARKS) << first.err;
    EXPECT_EQ(entries(out + "/feedback"), std::vector<std::string>{"sieve.c.txt"});
    // entries shows hidden files as well, so this also proves that the locks are gone after a
    // normal end.
    EXPECT_EQ(entries(out), (std::vector<std::string>{"class.csv", "feedback"}));

    // A grading that holds the lock: the second one is refused, nothing is touched.
    int fd = open((out + "/.feedback.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open descriptor. The judge opens the file for itself and so finds
    // it locked, just as it would by another grading.
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    // The holder's process id goes into the file as one line, and the refusal has to repeat it to
    // the user.
    std::string holder = std::to_string(getpid());
    ASSERT_EQ(write(fd, (holder + "\n").data(), holder.size() + 1), static_cast<ssize_t>(holder.size() + 1));
    Ran second = judge(out, args);
    EXPECT_EQ(second.status, GRADE_USAGE);
    EXPECT_EQ(second.err, "factref-judge: 'feedback' is being written by another grading (process " + holder +
                              "); wait until it ends\n");
    // The refused run must not have cleared the directory or begun to write in it.
    EXPECT_EQ(entries(out + "/feedback"), std::vector<std::string>{"sieve.c.txt"});
    close(fd);  // the lock goes with the descriptor, the file stays: as when a grading is killed

    // The lock of a grading that is gone is taken over with one line.
    pid_t gone = fork();
    // _exit, so that the child does not run the clean-up of g_made. Its one purpose is to provide
    // a process id.
    if (gone == 0) _exit(0);
    // After the wait the id belongs to no running process, as with a grading that was killed.
    waitpid(gone, nullptr, 0);
    write_file(out + "/.class.csv.lock", std::to_string(gone) + "\n");
    Ran third = judge(out, args);
    EXPECT_EQ(third.status, GRADE_FULL_MARKS) << third.err;
    // The first line names this test's own process, which is still running: what counts is that
    // nobody holds the lock any more, not whether the process id in the file is alive. The locks
    // are taken over one by one, the feedback before the csv.
    EXPECT_EQ(third.err,
              "factref-judge: taking over the lock on 'feedback' of a grading that is gone (process " +
                  holder +
                  ")\nfactref-judge: taking over the lock on 'class.csv' of a grading that is "
                  "gone (process " +
                  std::to_string(gone) + ")\n");
    // The locks that were taken over are removed at the end like the run's own.
    EXPECT_EQ(entries(out), (std::vector<std::string>{"class.csv", "feedback"}));
}

// ---------------------------------------------------------------------------
// A program sees only itself: a classmate's executable is not in its box,
// nor in a build's; a prebuilt executable of mode 0744 runs for the box's uid.

TEST(Grading, AClassmatesExecutableIsOutOfReach) {
    std::string dir = make_dir("classmates");
    std::string out = make_dir("classmates-out");
    write_file(dir + "/bob.c", read_file(std::string(CLASS_DIR) + "/" + CORRECT));
    // A script that starts bob from its own directory. In the class directory that would not be
    // its own work, so it has to find nothing there.
    write_file(dir + "/alice", "#!/bin/sh\nexec \"$(dirname \"$0\")/bob\"\n", 0755);
    mkdir((dir + "/carol").c_str(), 0755);
    // The doubled dollar signs reach the shell as single ones. The recipe searches the whole file
    // system for an executable called bob; if it finds none, cp gets an empty name and the build
    // fails.
    write_file(dir + "/carol/Makefile",
               "all:\n\tcp \"$$(find / -xdev -type f -name bob -perm -100 2>/dev/null | head -n 1)\" prog\n");
    // Compiled by the test and put into the class as a finished executable, so the grading has
    // nothing to build for it.
    Ran built =
        run_in(out, "", {"cc", "-O2", "-o", dir + "/prebuilt", std::string(CLASS_DIR) + "/" + CORRECT});
    ASSERT_EQ(built.status, 0) << built.err;
    // With 0744 the owner alone may execute the file, so it can run under another user only if the
    // grading provides for that.
    chmod((dir + "/prebuilt").c_str(), 0744);
    Ran run = judge(out, {"--grade=" + dir, "--families=examples", "--sandbox=on", "--build-timeout=20"});
    // An empty output together with the usage status means that the run was refused before any
    // row, which here is the kernel forbidding the sandbox.
    if (run.status == GRADE_USAGE && run.out.empty())
        GTEST_SKIP() << "the rows need the sandbox: " << run.err;
    std::vector<std::string> lines = lines_of(run.out);
    // A heading, four rows, the note and the summary; the rows are in name order.
    ASSERT_EQ(lines.size(), 7u) << run.out << run.err;
    // alice starts and is judged, so the cell is 0/16 and not "-", but no instance passes because
    // bob is not there to be run.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("alice +ok +0/1 +0/16 +.*"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex("bob\\.c +ok +1/1 +16/16 +-"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex("carol +failed +0/1 +- +build failed: .*")))
        << lines[3];
    EXPECT_TRUE(std::regex_match(lines[4], std::regex("prebuilt +ok +1/1 +16/16 +-"))) << lines[4];
}

// ---------------------------------------------------------------------------
// The page in a real browser.

std::string find_browser() {
    // Both directories are tried for one name before the next name, so the headless shell is
    // preferred wherever it is installed.
    for (const char* name : {"chromium-headless-shell", "chromium", "chromium-browser"}) {
        for (const char* dir : {"/usr/bin/", "/usr/local/bin/"}) {
            std::string path = std::string(dir) + name;
            if (access(path.c_str(), X_OK) == 0) return path;
        }
    }
    // An empty path tells the caller that there is no browser to test with.
    return "";
}

TEST(Page, RendersOffline) {
    std::string browser = find_browser();
    if (browser.empty()) {
        // On the CI a missing browser is a failure, since the page would otherwise go unchecked
        // without notice; elsewhere the test is skipped. FAIL returns at once, so the skip below
        // is reached only outside the CI.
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
    // The common options are copied because the screenshot further down needs the same ones
    // without --dump-dom.
    std::vector<std::string> dump = common;
    // Prints the document as it stands after the page's scripts have run, so what the scripts
    // build can be compared with the file as it was written.
    dump.insert(dump.end(), {"--dump-dom", "file://" + dir + "/class.html"});
    // The page's directory also serves as TMPDIR, so the browser's temporary files go with it, and
    // 90 seconds take the place of the usual 150.
    Ran dom = run_in(dir, dir, dump, 90);
    ASSERT_EQ(dom.status, 0) << dom.err;
    write_file(dir + "/dom.html", dom.out);
    // The script gets the rendered page, the page as written, the json of the same run and the
    // network log, in this order.
    Ran check = run_in(dir, "", {"python3", PAGE_SCRIPT, "dom.html", "class.html", "class.json", "net.json"});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // A prefix, so the script may add more to its line; the three rows stand for the class of
    // three.
    EXPECT_EQ(check.out.rfind("ok: 3 rows, 3 bars", 0), 0u) << check.out << check.err;
    std::vector<std::string> shot = common;
    shot.insert(shot.end(), {"--screenshot=" + dir + "/class.png", "file://" + dir + "/class.html"});
    Ran picture = run_in(dir, dir, shot, 90);
    EXPECT_EQ(picture.status, 0) << picture.err;
    // The eight bytes that every PNG file begins with. If no picture was written, read_file
    // returns "" and the comparison fails.
    EXPECT_EQ(read_file(dir + "/class.png").substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
