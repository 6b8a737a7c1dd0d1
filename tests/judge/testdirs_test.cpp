// factref-judge on a teacher's own test directories, as a process: each
// layout read (expected results from the files, or computed by the
// reference), a set written by --write in both formats judged again to the
// same verdicts, and the bad directories and report files it refuses.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "judge/judge.hpp"
#include "proc/child.hpp"

namespace {

struct JudgeRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the built judge as a child process and waits for it; the overload from judge.hpp, which
// runs in process, takes other parameters. Arguments go in without the program name, which is
// added here. Standard input is empty, and a run that hangs is ended after 120 seconds. A judge
// that does not exit by itself fails the test.
JudgeRun run_judge(const std::vector<std::string>& args) {
    ChildInvocation invocation;
    invocation.path = JUDGE_PATH;
    invocation.argv = {"factref-judge"};
    invocation.argv.insert(invocation.argv.end(), args.begin(), args.end());
    invocation.stdin_mode = ChildStdin::REGULAR_FILE;
    invocation.stdin_file = "/dev/null";
    invocation.time_limit_seconds = 120;
    invocation.output_limit_bytes = 16 << 20;
    ChildResult result = run_child(invocation);
    EXPECT_EQ(result.end, ChildEnd::EXITED);
    return {result.exit_status, result.out, result.err};
}

// Makes a new directory below TMPDIR, or /tmp if that is not set, and returns its path. The caller
// removes it with remove_tree.
std::string make_temp_dir(const char* what) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr ? base : "/tmp") + "/judge-testdirs-" + what + ".XXXXXX";
    // mkdtemp writes the final name over the six X's in place, so it needs a writable buffer with
    // a NUL at the end, and the X's must come last.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    EXPECT_NE(mkdtemp(name.data()), nullptr);
    return name.data();
}

// Deletes whatever is at the path, children first because rmdir needs an empty directory. A path
// that does not exist is passed over.
void remove_tree(const std::string& path) {
    struct stat info {};
    // lstat looks at a link itself, so a symbolic link is unlinked and what it points to is left
    // alone. A dangling link, as one fixture has, would look missing to stat and stay behind.
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
        if (DIR* handle = opendir(path.c_str())) {
            // The names are collected and the handle closed before anything is deleted, so the
            // directory does not change while it is read and no handles pile up as the calls nest.
            std::vector<std::string> names;
            while (dirent* entry = readdir(handle)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(handle);
            for (const std::string& name : names) remove_tree(path + "/" + name);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

// Writes the files (paths below root; parent directories made as needed).
void write_files(const std::string& root, const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [relative, data] : files) {
        std::string path = root + "/" + relative;
        // Fails without harm if the directory exists already, so the result is not looked at. The
        // parent of root must exist.
        mkdir(root.c_str(), 0777);
        // Makes each directory on the way, from the top down. For "data/sample/1.in" the prefixes
        // end at "data" and then "data/sample"; the search starts behind root, and the file name
        // has no slash after it.
        for (std::size_t slash = path.find('/', root.size() + 1); slash != std::string::npos;
             slash = path.find('/', slash + 1))
            mkdir(path.substr(0, slash).c_str(), 0777);
        // The stream is a temporary, so the file is written and closed at the end of this
        // statement, before the judge can read it.
        std::ofstream(path, std::ios::binary) << data;
    }
}

bool exists(const std::string& path) {
    struct stat info {};
    // A symbolic link counts as existing even if its target does not.
    return lstat(path.c_str(), &info) == 0;
}

// A file that cannot be opened gives an empty string, so a missing report shows up as a list
// without rows.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string replaced(std::string text, const std::string& dir) {
    // The search goes on behind the inserted text, so an "@" in the directory's own name is not
    // replaced again.
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + dir.size()))
        text.replace(at, 1, dir);
    return text;
}

// The full output for the input "10 4 0": two lines for each number, and none for the closing 0.
const char* const TEN_AND_FOUR =
    "Prvociselny rozklad cisla 10 je:\n2 x 5\nPrvociselny rozklad cisla 4 je:\n2^2\n";
const char* const BAD_INPUT = "Error: Chybny vstup!\n";

// ---------------------------------------------------------------------------
// Each layout; "@" in a line stands for the directory.

struct LayoutCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> args;   // before "--tests=@"
    std::vector<std::string> flags;  // the candidate's
    const char* layout_line;
    int status;
    const char* closing_line;
    const char* failure;  // a FAIL line the report holds; empty: none
};

// In the first row, a.out and the empty b.ans both count as given, so standard output is computed
// for c alone, while error text and status are computed for all three. In the native row the files
// overrule the reference: 0001 fails although the candidate's answer to 10 and 4 is right, and
// index.txt supplies the text of its instance line. The flags are faults of the candidate:
// --remainder-separator shows only for 2000006, so one of two fails.
const LayoutCase LAYOUT_CASES[] = {
    {"plain_with_out_ans_and_alone",
     {{"a.in", "10 4 0\n"},
      {"a.out", TEN_AND_FOUR},
      {"b.in", "-1\n"},
      {"b.ans", ""},
      {"c.in", "2000006\n0\n"}},
     {},
     {},
     "tests @: plain layout (NAME.in, NAME.out or NAME.ans), 3 cases; computed by factref: standard output "
     "of 1, standard error of 3, exit status of 3",
     0,
     "all 3 instances passed",
     ""},
    {"plain_inputs_only_are_computed",
     {{"a.in", "10 4 0\n"}, {"c.in", "2000006\n0\n"}},
     {},
     {"--remainder-separator"},
     "tests @: plain layout (NAME.in, NAME.out or NAME.ans), 2 cases; computed by factref: standard output "
     "of 2, standard error of 2, exit status of 2",
     1,
     "1 of 2 instances failed",
     "FAIL dir/c: wrong output"},
    {"contest_with_samples_and_secret_groups",
     {{"data/sample/1.in", "10 4 0\n"},
      {"data/sample/1.ans", TEN_AND_FOUR},
      {"data/secret/2.in", "6"},
      {"data/secret/2.ans", ""},
      {"data/secret/group/3.in", "4 x\n"},
      {"data/secret/group/3.ans", "Prvociselny rozklad cisla 4 je:\n2^2\n"},
      {"problem.yaml", "name: hw02\n"}},
     {},
     {"--status-zero-on-error"},
     "tests @: contest layout (data/*/NAME.in, NAME.ans), 3 cases (2 secret); computed by factref: standard "
     "error of 3, exit status of 3",
     1,
     "2 of 3 instances failed",
     "FAIL dir/data/secret/group/3: wrong status: expected 100, got 0"},
    {"native_files_are_what_counts",
     {{"0001.in", "10 4 0\n"},
      {"0001.out", "what the teacher expects\n"},
      {"0001.err", ""},
      {"0001.status", "0\n"},
      {"0002.in", "-1\n"},
      {"0002.out", ""},
      {"0002.err", BAD_INPUT},
      {"0002.status", "100\n"},
      {"index.txt", "# number\tfamily:seed\tdescription\n0001\texamples:0\tten and four\n"}},
     {},
     {},
     "tests @: factref's own layout (NNNN.in, .out, .err, .status), 2 cases",
     1,
     "1 of 2 instances failed",
     "FAIL dir/0001: wrong output\n  instance: (examples:0) ten and four\n"},
    {"large_variant_computed_by_factref_big",
     {{"lead.in", "01\n0\n"}, {"long.in", "123456789012345678901234567890\n0\n"}},
     {"--big"},
     {"-big"},
     "tests @: plain layout (NAME.in, NAME.out or NAME.ans), 2 cases; computed by factref -big: standard "
     "output of 2, standard error of 2, exit status of 2",
     0,
     "all 2 instances passed",
     ""},
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// An empty fixture: each test makes and removes its own directory.
class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, IsReadAndJudged) {
    const LayoutCase& c = GetParam();
    std::string root = make_temp_dir("layout");
    // The fixed name below the random root makes failure lines predictable, since the judge names
    // a case by the directory's base name: "dir/c".
    std::string dir = root + "/dir";
    mkdir(dir.c_str(), 0777);
    write_files(dir, c.files);
    // The judge's own arguments come first, then "--", then the candidate with its flags. What
    // follows "--" is for the candidate.
    std::vector<std::string> args = c.args;
    args.push_back("--tests=" + dir);
    args.push_back("--");
    args.push_back(CANDIDATE_PATH);
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    JudgeRun run = run_judge(args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    // The first line must match as a whole, so the counts of computed results are checked, not
    // just the name of the layout.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')), replaced(c.layout_line, dir)) << run.out;
    // With a line feed on both sides, "1 of 2 instances failed" cannot match inside a longer line
    // such as "11 of 2 instances failed".
    EXPECT_NE(run.out.find(std::string("\n") + c.closing_line + "\n"), std::string::npos) << run.out;
    if (*c.failure != '\0') {
        EXPECT_NE(run.out.find(std::string("\n") + c.failure), std::string::npos) << run.out;
    }
    remove_tree(root);
}

// The row names become test names as they are, so they may hold only letters, digits and
// underscores, and no two may be equal.
INSTANTIATE_TEST_SUITE_P(TestDirs, Layout, testing::ValuesIn(LAYOUT_CASES),
                         [](const testing::TestParamInfo<LayoutCase>& param) { return param.param.name; });

// ---------------------------------------------------------------------------
// --write in both formats, then --tests: the same verdicts as the families.

// The verdict column of a csv report (its rows hold no quoted field before it).
std::vector<std::string> csv_verdicts(const std::string& path) {
    std::vector<std::string> verdicts;
    std::istringstream rows(read_file(path));
    std::string row;
    std::getline(rows, row);  // the header
    while (std::getline(rows, row)) {
        std::size_t first = row.find(',');
        std::size_t second = row.find(',', first + 1);
        // Takes what lies between the second and the third comma. In "a,b,passed,c" the commas are
        // at 1, 3 and 10, so six characters are taken from position 4.
        verdicts.push_back(row.substr(second + 1, row.find(',', second + 1) - second - 1));
    }
    return verdicts;
}

// First judges the families directly and keeps their verdicts, then writes the same selection in
// each format, judges the written set, and compares. The candidate has two faults, so the lists
// hold failures as well as passes.
TEST(TestDirs, WrittenSetsGiveTheVerdictsOfTheFamilies) {
    std::string root = make_temp_dir("round-trip");
    const std::vector<std::string> selection = {"--families=examples,edge,malformed", "--count=6"};
    const std::vector<std::string> candidate = {"--", CANDIDATE_PATH, "--status-zero-on-error",
                                                "--header-for-zero"};
    // The arguments are taken by value, so each call extends a copy of its own. The csv report
    // goes to a file, which leaves the usual text report on standard output for the search for a
    // replay line below.
    auto judged = [&](std::vector<std::string> args, const std::string& csv) {
        args.push_back("--report=csv:" + csv);
        args.insert(args.end(), candidate.begin(), candidate.end());
        JudgeRun run = run_judge(args);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        return std::make_pair(run, csv_verdicts(csv));
    };
    auto [families, expected] = judged(selection, root + "/families.csv");
    for (const char* format : {"native", "contest"}) {
        std::string set = root + "/" + format;
        std::vector<std::string> write = selection;
        // Written without a program to judge: this run only produces files, and must end with
        // status 0.
        write.push_back("--write=" + set);
        write.push_back(std::string("--write-format=") + format);
        JudgeRun written = run_judge(write);
        ASSERT_EQ(written.status, 0) << written.err;
        auto [again, verdicts] = judged({"--tests=" + set}, root + "/" + format + ".csv");
        // The lists are compared place by place, so the set must be read back in the order in
        // which it was written.
        EXPECT_EQ(verdicts, expected) << format << "\n" << again.out;
        // Two empty lists would be equal too; this makes sure that a real number of cases was
        // compared.
        EXPECT_GT(verdicts.size(), 60u);
        // The replay line of a case, pasted, repeats that failure.
        std::smatch replay;
        // Captures the case's name, its verdict and the value of --replay. The middle group passes
        // over the indented lines between the FAIL line and its replay line; being lazy, it stops
        // at the first one. The matches point into again.out, which must stay alive and unchanged
        // while they are used.
        ASSERT_TRUE(std::regex_search(again.out, replay,
                                      std::regex("\nFAIL ([^:]+): ([^\n]+)\n(?:  [^\n]*\n)*?  replay:   "
                                                 "factref-judge --replay=([^ ]+) -- ")))
            << again.out;
        JudgeRun replayed = run_judge({"--replay=" + replay[3].str(), "--", CANDIDATE_PATH,
                                       "--status-zero-on-error", "--header-for-zero"});
        EXPECT_EQ(replayed.status, 1);
        // The replayed case must carry the same name and the same verdict text as in the full run.
        EXPECT_NE(replayed.out.find("FAIL " + replay[1].str() + ": " + replay[2].str() + "\n"),
                  std::string::npos)
            << replayed.out;
        // A replay runs that one case and no others.
        EXPECT_NE(replayed.out.find("\n1 of 1 instances failed\n"), std::string::npos) << replayed.out;
    }
    // The 16 examples come first and go to the sample group, so 0017 is the first number in the
    // secret group. The contest set carries a .status file as well.
    EXPECT_TRUE(exists(root + "/contest/data/sample/0001.in"));
    EXPECT_TRUE(exists(root + "/contest/data/secret/0017.ans"));
    EXPECT_TRUE(exists(root + "/contest/data/secret/0017.status"));
    remove_tree(root);
}

// A test directory joins the selected families as one more family under its base name, so "mine"
// has a row of its own and the total is 16 + 1 = 17. The three columns are instances, passed and
// failed.
TEST(TestDirs, BesideFamiliesBothRun) {
    std::string root = make_temp_dir("beside");
    write_files(root + "/mine", {{"a.in", "10 4 0\n"}});
    JudgeRun run = run_judge({"--families=examples", "--tests=" + root + "/mine", "--", CANDIDATE_PATH});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("\nexamples          16      16       0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nmine               1       1       0"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nall 17 instances passed\n"), std::string::npos) << run.out;
    remove_tree(root);
}

// The sandbox hides the test directories and the report files that exist,
// by their real paths.
TEST(TestDirs, AreHiddenFromTheProgram) {
    std::string root = make_temp_dir("hidden");
    write_files(root, {{"set/a.in", "0\n"}, {"old.json", "{}"}});
    // Asks for the list of paths directly, without running a judge. The trailing slash and the
    // "/./" must vanish from the result, the missing directory must not be listed, and the report
    // with an empty file name goes to standard output, so it has no path to hide.
    JudgeOptions options;
    options.test_dirs = {root + "/set/", root + "/missing"};
    options.reports = {{ReportFormat::JSON, root + "/./old.json"}, {ReportFormat::CSV, ""}};
    // The temporary directory may itself be reached through a link, so the expected paths start
    // from its real path too. realpath allocates the result, which is why it is freed here.
    char* real = realpath(root.c_str(), nullptr);
    std::string real_root = real;
    std::free(real);
    EXPECT_EQ(sandbox_hidden_paths(options),
              (std::vector<std::string>{real_root + "/set", real_root + "/old.json"}));
    remove_tree(root);
}

// ---------------------------------------------------------------------------
// Bad directories, formats and report files: one line naming it, status 2,
// and no report file left. "@" stands for a fixture directory.

struct BadInput {
    // The arguments and the message may hold "@", which is filled in when the test runs, because
    // the fixture directory does not exist yet when this table is built.
    std::vector<std::string> args;
    const char* message;
    // False for the row with --write, which takes no candidate. It also leaves out the extra
    // report that the other rows are given.
    bool program = true;  // the candidate follows the arguments
};

// The messages are compared as a whole, after the program's name and a colon. Where the system
// gives a reason, such as "Is a directory", its text is part of the message.
const BadInput BAD_INPUTS[] = {
    {{"--report=xml"},
     "invalid value in '--report=xml': FORMAT[:FILE], FORMAT one of text, json, junit, tap, csv, gradescope"},
    {{"--report=json:"},
     "invalid value in '--report=json:': FORMAT[:FILE], FORMAT one of text, json, junit, tap, csv, "
     "gradescope"},
    {{"--report=json", "--report=csv"},
     "only one --report goes to standard output (give the others a FILE: --report=FORMAT:FILE)"},
    {{"--report=json:@/r.json", "--report=csv:@/r.json"}, "two reports into one file '@/r.json'"},
    {{"--report=junit:@/missing/r.xml"},
     "cannot write the report '@/missing/r.xml': No such file or directory"},
    {{"--report=tap:@/empty"}, "cannot write the report '@/empty': Is a directory"},
    {{"--tests="}, "invalid value in '--tests=': a directory of test cases"},
    {{"--tests=@/nowhere"}, "no test directory '@/nowhere': No such file or directory"},
    {{"--tests=@/notdir"}, "'@/notdir' is not a directory of test cases"},
    {{"--tests=@/empty"}, "no case in the test directory '@/empty' (NAME.in files)"},
    {{"--tests=@/emptycontest"}, "no case in the test directory '@/emptycontest' (data/*/NAME.in files)"},
    {{"--tests=@/orphan"}, "'@/orphan/b.out' has no input file '@/orphan/b.in'"},
    {{"--tests=@/dirin"}, "cannot read '@/dirin/x.in': Is a directory"},
    {{"--tests=@/dangling"}, "cannot read '@/dangling/y.in': No such file or directory"},
    {{"--tests=@/badstatus"}, "'@/badstatus/z.status' holds no exit status (a whole number from 0 to 255)"},
    {{"--tests=@/twice"},
     "the case '@/twice/t.in' has two expected outputs, '@/twice/t.out' and '@/twice/t.ans'"},
    {{"--families=examples", "--tests=@/examples"},
     "the test directory '@/examples' would be a second family named 'examples' (a directory is named by its "
     "base name)"},
    {{"--replay=@/empty/nothing"}, "no test case '@/empty/nothing' (DIR/NAME, as a failure report names it)"},
    {{"--write-format=contest"}, "--write-format belongs with --write=DIR"},
    {{"--write=@/set", "--write-format=xml"},
     "invalid value in '--write-format=xml': native or contest",
     false},
};

void PrintTo(const BadInput& bad, std::ostream* os) {
    for (const std::string& arg : bad.args) *os << arg << " ";
}

// The directory is shared by all rows and made once. That works because each run must refuse its
// input and leave nothing behind; a file left by one row would be seen by the next.
class BadTestInput : public testing::TestWithParam<BadInput> {
protected:
    static void SetUpTestSuite() {
        fixture_ = make_temp_dir("bad");
        write_files(fixture_, {{"notdir", "x"},
                               {"orphan/a.in", "0\n"},
                               {"orphan/b.out", ""},
                               {"badstatus/z.in", "0\n"},
                               {"badstatus/z.status", "zero\n"},
                               {"twice/t.in", "0\n"},
                               {"twice/t.out", ""},
                               {"twice/t.ans", ""},
                               {"examples/a.in", "0\n"}});
        // mkdir does not make parents, so "/emptycontest" must come before "/emptycontest/data".
        // "/dirin/x.in" is a directory with the name of an input file, so it is found as a case
        // but cannot be read.
        for (const char* dir :
             {"/empty", "/emptycontest", "/emptycontest/data", "/dirin", "/dirin/x.in", "/dangling"})
            mkdir((fixture_ + dir).c_str(), 0777);
        // The target does not exist, so the name y.in is listed in the directory but opening it
        // fails.
        EXPECT_EQ(symlink("nowhere", (fixture_ + "/dangling/y.in").c_str()), 0);
    }
    static void TearDownTestSuite() { remove_tree(fixture_); }
    static std::string fixture_;
};

// A static member that is not inline needs this one definition outside its class.
std::string BadTestInput::fixture_;

TEST_P(BadTestInput, NamesItWithStatusTwoAndLeavesNoReport) {
    const BadInput& bad = GetParam();
    std::vector<std::string> args;
    for (const std::string& arg : bad.args) args.push_back(replaced(arg, fixture_));
    // A report that would be fine by itself. It must not appear, which shows that a bad argument
    // stops the run before any report is put in place.
    std::string report = fixture_ + "/good.json";
    if (bad.program) {
        args.push_back("--report=json:" + report);
        args.push_back("--");
        args.push_back(CANDIDATE_PATH);
    }
    JudgeRun run = run_judge(args);
    EXPECT_EQ(run.status, 2);
    // Nothing may go to standard output, so a reader of a report there does not get half of one.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "factref-judge: " + replaced(bad.message, fixture_) + "\n");
    EXPECT_FALSE(exists(report));
    // These two are the targets named in the table, by the pair of reports into one file and by
    // the --write with a bad format.
    EXPECT_FALSE(exists(fixture_ + "/r.json"));
    EXPECT_FALSE(exists(fixture_ + "/set"));
    // No temporary report file stays either.
    if (DIR* handle = opendir(fixture_.c_str())) {
        while (dirent* entry = readdir(handle)) {
            std::string name = entry->d_name;
            // The fixture has no names that begin with a dot, so any besides "." and ".." would be
            // a leftover of the judge.
            EXPECT_TRUE(name == "." || name == ".." || name[0] != '.') << name;
        }
        closedir(handle);
    }
}

// Without a name generator the rows are numbered from 0, and PrintTo above shows the arguments of
// the one that fails.
INSTANTIATE_TEST_SUITE_P(Usage, BadTestInput, testing::ValuesIn(BAD_INPUTS));

}  // namespace
