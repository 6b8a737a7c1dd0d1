/*
 * Reads directories of test cases, checks them, and turns them into planned runs of the judge.
 * read_test_dir groups files into cases by stem, rejects inconsistent sets and settles the layout;
 * it reads the status files at once but merely checks that the input and output files can be
 * opened. Their contents are loaded later, one case at a time, by prepare_instance through
 * load_case, which computes whatever expected results the case has no file for. plan_test_dirs
 * compares names with the runs already in the plan, so runs of other families have to be added
 * before it is called. The runs of one directory share a single TestDir and refer to their case by
 * index, so the order of its cases must not change afterwards.
 */
#include "judge/testdirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "judge/judge.hpp"

namespace {

// The files of one case, by extension.
struct CaseFiles {
    // Full paths; an empty string means that the case has no such file.
    std::string in, out, ans, err, status;
};

// Follows symbolic links, and answers false also when the path cannot be examined.
bool is_directory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The entries of a directory, sorted; false and errno when it cannot be read.
bool list_directory(const std::string& path, std::vector<std::string>& names) {
    DIR* handle = opendir(path.c_str());
    if (handle == nullptr) return false;
    while (dirent* entry = readdir(handle)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    }
    closedir(handle);
    std::sort(names.begin(), names.end());
    return true;
}

// Returns false so that a caller can report and fail in one statement. The error number is passed
// by value, which fixes it before building the message can change errno.
bool cannot_read(std::string& error, const std::string& path, int number) {
    error = "cannot read '" + path + "': " + std::strerror(number);
    return false;
}

// Whether path is a regular file the judge can open for reading.
bool readable_file(const std::string& path, std::string& error) {
    // Opening the file tests the permission itself, and fstat then looks at the very file that was
    // opened.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return cannot_read(error, path, errno);
    struct stat info {};
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    // A directory can be opened for reading, so it gets this far and is reported as one; other
    // special files count as an invalid argument.
    if (!regular) return cannot_read(error, path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    return true;
}

// Replaces data with the bytes of the file, unchanged. After a read error data may hold the part
// read so far, so callers must not use it when this returns false.
bool read_whole_file(const std::string& path, std::string& data, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) return cannot_read(error, path, errno);
    data.clear();
    char block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) data.append(block, got);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart. errno
    // is saved next because fclose may overwrite it.
    bool ok = std::ferror(file) == 0;
    int number = errno;
    std::fclose(file);
    return ok || cannot_read(error, path, number);
}

// An exit status file: a whole number from 0 to 255 and a line feed.
bool read_status(const std::string& path, int& status, std::string& error) {
    std::string text;
    if (!read_whole_file(path, text, error)) return false;
    // More is accepted than a single line feed: trailing spaces and carriage returns are dropped
    // too, and the line feed may be absent.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    // The limit of three characters is checked before std::stoi runs, so the conversion cannot
    // overflow. "256" passes this test and fails the next one; "007" is read as 7.
    bool digits =
        !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stoi(text) > 255) {
        error = "'" + path + "' holds no exit status (a whole number from 0 to 255)";
        return false;
    }
    status = std::stoi(text);
    return true;
}

// Sorts the regular files of dir (path below the test directory: prefix)
// into cases by stem; in a contest layout also its subdirectories.
bool collect_cases(const std::string& root, const std::string& prefix, bool recurse,
                   std::map<std::string, CaseFiles>& cases, std::string& error) {
    // Paths to open start at root, while case names are relative to it, so a contest case is
    // called "data/secret/a" wherever the set lies.
    std::string dir = prefix.empty() ? root : root + "/" + prefix;
    std::vector<std::string> names;
    if (!list_directory(dir, names)) return cannot_read(error, dir, errno);
    for (const std::string& name : names) {
        std::string path = dir + "/" + name;
        std::string relative = prefix.empty() ? name : prefix + "/" + name;
        bool named_input = name.size() > 3 && name.compare(name.size() - 3, 3, ".in") == 0;
        // Without recursion a directory is passed over, unless its name ends in ".in". That one is
        // recorded as an input file, so that readable_file later reports it as a directory instead
        // of the case silently disappearing.
        if (is_directory(path) && (recurse || !named_input)) {
            if (recurse && !collect_cases(root, relative, true, cases, error)) return false;
            continue;
        }
        std::size_t dot = name.rfind('.');
        // Names without a dot, and hidden files whose one dot comes first, belong to no case.
        if (dot == std::string::npos || dot == 0) continue;
        // Only the last extension is cut off: "data/secret/a.b.in" has the stem "data/secret/a.b".
        std::string stem = relative.substr(0, relative.size() - (name.size() - dot));
        std::string extension = name.substr(dot + 1);
        // This creates an entry even when the extension is none of those below. Such an entry
        // keeps all its paths empty, and read_test_dir skips it.
        CaseFiles& files = cases[stem];
        if (extension == "in")
            files.in = path;
        else if (extension == "out")
            files.out = path;
        else if (extension == "ans")
            files.ans = path;
        else if (extension == "err")
            files.err = path;
        else if (extension == "status")
            files.status = path;
    }
    return true;
}

bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The family name of a directory: its base name, trailing slashes aside;
// "." and ".." by their real name.
std::string directory_name(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // "sets/a//" was trimmed to "sets/a" and gives "a". For "/" the base comes out empty, and the
    // real path, one character long, leads to the name "root".
    std::size_t slash = trimmed.rfind('/');
    std::string base = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    if (base == "." || base == ".." || base.empty() || base == "/") {
        char* real = realpath(trimmed.c_str(), nullptr);
        if (real != nullptr) {
            std::string full = real;
            // realpath allocates the result when its second argument is null, so it must be freed
            // here. When it fails, the base found above is kept.
            std::free(real);
            std::size_t last = full.rfind('/');
            base = full.size() > 1 ? full.substr(last + 1) : "root";
        }
    }
    return base;
}

// Descriptions of a set that --write wrote, from its index.txt: "0001\texamples:0\t10 and 4: ...".
std::map<std::string, std::string> index_descriptions(const std::string& path) {
    std::map<std::string, std::string> descriptions;
    std::string text;
    std::string ignored;
    // A set without a readable index is no error; its cases keep the descriptions they have.
    if (!read_whole_file(path + "/index.txt", text, ignored)) return descriptions;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // For a last line without a line feed this goes one past the size, which also ends the
        // loop.
        at = end + 1;
        std::size_t tab = line.find('\t');
        if (line.empty() || line[0] == '#' || tab == std::string::npos) continue;
        std::string rest = line.substr(tab + 1);
        std::size_t second = rest.find('\t');
        // The first field is the key; if it occurs twice, the later line replaces the description.
        std::string& description = descriptions[line.substr(0, tab)];
        if (second == std::string::npos) {
            description = rest;
            continue;
        }
        // "(examples:0) 10 and 4: ...", built in place (GCC 12 warns wrongly about "(" + temporary).
        description = rest.substr(second + 1);
        description.insert(0, ") ");
        description.insert(0, rest, 0, second);
        description.insert(0, 1, '(');
    }
    return descriptions;
}

}  // namespace

// Fills dir from scratch. On failure error says why, and dir may be left partly filled, so it is
// of use only after true.
bool read_test_dir(const std::string& path, TestDir& dir, std::string& error) {
    dir = TestDir{};
    dir.path = path;
    while (dir.path.size() > 1 && dir.path.back() == '/') dir.path.pop_back();
    dir.name = directory_name(dir.path);
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = "no test directory '" + path + "': " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = "'" + path + "' is not a directory of test cases";
        return false;
    }
    const std::string& root = dir.path;
    // A subdirectory "data" alone decides for the contest layout; files directly below the root
    // are then not looked at.
    bool contest = is_directory(root + "/data");
    std::map<std::string, CaseFiles> found;
    if (!collect_cases(root, contest ? "data" : "", contest, found, error)) return false;
    bool native = !contest && !found.empty();
    // The map is ordered by stem as text, which sets the order of the cases: "10" comes before
    // "9".
    for (const auto& [stem, files] : found) {
        // Any file of the case other than the input, to name in the message when the input is
        // absent.
        const std::string& any = !files.out.empty()   ? files.out
                                 : !files.ans.empty() ? files.ans
                                 : !files.err.empty() ? files.err
                                                      : files.status;
        if (files.in.empty()) {
            if (any.empty()) continue;  // a file of no case, as index.txt
            error = "'" + any + "' has no input file '" + root + "/" + stem + ".in'";
            return false;
        }
        if (!files.out.empty() && !files.ans.empty()) {
            error = "the case '" + files.in + "' has two expected outputs, '" + files.out + "' and '" +
                    files.ans + "'";
            return false;
        }
        TestCase test_case;
        test_case.name = stem;
        test_case.input_path = files.in;
        test_case.output_path = files.out.empty() ? files.ans : files.out;
        test_case.error_path = files.err;
        test_case.secret = stem.rfind("data/secret/", 0) == 0;
        test_case.description = "the case " + files.in;
        // The cast gives the three pointers one type, without which the braced list would not
        // compile: the output path belongs to a non-const object, the other two to a const one.
        for (const std::string* file :
             {&files.in, static_cast<const std::string*>(&test_case.output_path), &files.err}) {
            if (!file->empty() && !readable_file(*file, error)) return false;
        }
        if (!files.status.empty()) {
            if (!read_status(files.status, test_case.status, error)) return false;
            test_case.has_status = true;
        }
        // One case with another kind of name, or without one of its files, makes the whole set
        // plain.
        native =
            native && all_digits(stem) && !files.out.empty() && !files.err.empty() && !files.status.empty();
        dir.cases.push_back(std::move(test_case));
    }
    if (dir.cases.empty()) {
        error = "no case in the test directory '" + path + "' (" + (contest ? "data/*/NAME.in" : "NAME.in") +
                " files)";
        return false;
    }
    dir.layout = contest ? TestLayout::CONTEST : native ? TestLayout::NATIVE : TestLayout::PLAIN;
    if (dir.layout != TestLayout::PLAIN) {  // a set that --write wrote: its index.txt describes the cases
        std::map<std::string, std::string> descriptions = index_descriptions(root);
        for (TestCase& test_case : dir.cases) {
            // The index lists cases by base name, so the directories are cut off. With no slash,
            // npos + 1 wraps to 0 and the whole name is looked up.
            auto it = descriptions.find(test_case.name.substr(test_case.name.rfind('/') + 1));
            if (it != descriptions.end()) test_case.description = it->second;
        }
    }
    return true;
}

// Builds the line that describes a set: its layout, the number of cases, and how many expected
// results have to be computed for want of a file.
std::string layout_line(const TestDir& dir, Variant variant) {
    // Indexed by the value of dir.layout, so the order must match that of TestLayout.
    static const char* const NAMES[] = {"factref's own layout (NNNN.in, .out, .err, .status)",
                                        "contest layout (data/*/NAME.in, NAME.ans)",
                                        "plain layout (NAME.in, NAME.out or NAME.ans)"};
    std::size_t secret = 0;
    std::size_t computed[3] = {};  // standard output, standard error, exit status
    for (const TestCase& test_case : dir.cases) {
        // The flags are added as 0 or 1, which counts the cases that have them.
        secret += test_case.secret;
        computed[0] += test_case.output_path.empty();
        computed[1] += test_case.error_path.empty();
        computed[2] += !test_case.has_status;
    }
    std::string line = "tests " + dir.path + ": " + NAMES[static_cast<int>(dir.layout)] + ", " +
                       std::to_string(dir.cases.size()) + (dir.cases.size() == 1 ? " case" : " cases");
    if (secret > 0) line += " (" + std::to_string(secret) + " secret)";
    static const char* const WHAT[] = {"standard output", "standard error", "exit status"};
    std::string parts;
    for (int k = 0; k < 3; ++k) {
        if (computed[k] == 0) continue;
        parts += (parts.empty() ? "" : ", ") + std::string(WHAT[k]) + " of " + std::to_string(computed[k]);
    }
    if (!parts.empty())
        line +=
            std::string("; computed by factref") + (variant == Variant::BIG ? " -big" : "") + ": " + parts;
    return line;
}

// Makes the instance and its expected results ready for one case. What the files give takes
// precedence over what is computed.
bool load_case(Variant variant, const TestCase& test_case, Instance& instance, Expected& expected,
               std::string& error) {
    instance.family = nullptr;
    instance.seed = 0;
    instance.description = test_case.description;
    if (!read_whole_file(test_case.input_path, instance.input, error)) return false;
    bool complete = !test_case.output_path.empty() && !test_case.error_path.empty() && test_case.has_status;
    if (!complete) {
        // The lock covers the computation but not the reading of files, so other threads are not
        // held up by the latter.
        std::lock_guard<std::mutex> lock(reference_mutex());
        compute_expected(variant, instance.input, expected);
    } else {
        // Nothing is computed for a complete case, so results left from an earlier use of the
        // object are cleared here.
        expected = Expected{};
    }
    // This has to come after compute_expected, which would otherwise overwrite what was read from
    // the files.
    if (!test_case.output_path.empty() && !read_whole_file(test_case.output_path, expected.out, error))
        return false;
    if (!test_case.error_path.empty() && !read_whole_file(test_case.error_path, expected.err, error))
        return false;
    if (test_case.has_status) expected.status = test_case.status;
    return true;
}

// Splits a replay path into a test directory and a case name by trying each possible root in turn.
// dir and index are set only when a case is found.
bool find_replayed_case(const std::string& replay, TestDir& dir, std::size_t& index, std::string& error) {
    std::string path = replay.size() > 3 && replay.compare(replay.size() - 3, 3, ".in") == 0
                           ? replay.substr(0, replay.size() - 3)
                           : replay;
    // The directory is the part before ".../data/" of a contest case, else
    // the one that holds the file.
    std::vector<std::string> roots;
    if (path.rfind("data/", 0) == 0) roots.push_back(".");
    // The search goes on one character after each match, because "data" may occur more than once
    // in the path. "set/data/secret/a" gives the root "set" here and "set/data/secret" below, so
    // the contest reading is tried first.
    for (std::size_t at = path.find("/data/"); at != std::string::npos; at = path.find("/data/", at + 1))
        roots.push_back(path.substr(0, at));
    std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) roots.push_back(path.substr(0, slash));
    for (const std::string& root : roots) {
        std::string name = root == "." ? path : path.substr(root.size() + 1);
        TestDir candidate;
        std::string ignored;
        // A root that cannot be read as a test directory is just a wrong guess; its message is
        // dropped and the next one is tried.
        if (!read_test_dir(root, candidate, ignored)) continue;
        for (std::size_t i = 0; i < candidate.cases.size(); ++i) {
            if (candidate.cases[i].name != name) continue;
            dir = std::move(candidate);
            index = i;
            return true;
        }
    }
    error = "no test case '" + replay + "' (DIR/NAME, as a failure report names it)";
    return false;
}

// ---------------------------------------------------------------------------
// Test directories as planned runs of the judge

std::string planned_family_name(const PlannedRun& planned) {
    // The directory is tested first because runs made from one have a null family.
    return planned.test_dir != nullptr ? planned.test_dir->name : std::string(planned.family->name);
}

// Null for a run of a generated family. The pointer leads into the shared TestDir, so it must not
// outlive the last planned run that holds that directory.
const TestCase* planned_case(const PlannedRun& planned) {
    return planned.test_dir != nullptr ? &planned.test_dir->cases[planned.case_index] : nullptr;
}

bool prepare_instance(Variant variant, const PlannedRun& planned, Instance& instance, Expected& expected,
                      std::string& error) {
    // This returns before the lock below is taken: load_case may lock the mutex itself, and a
    // std::mutex must not be locked twice by one thread.
    if (const TestCase* test_case = planned_case(planned))
        return load_case(variant, *test_case, instance, expected, error);
    std::lock_guard<std::mutex> lock(reference_mutex());
    make_instance(*planned.family, planned.seed, instance);
    compute_expected(variant, instance.input, expected);
    return true;
}

namespace {

void plan_cases(const std::shared_ptr<const TestDir>& dir, std::vector<PlannedRun>& plan) {
    for (std::size_t i = 0; i < dir->cases.size(); ++i) plan.push_back(PlannedRun{nullptr, 0, dir, i});
}

}  // namespace

bool plan_replayed_case(const JudgeOptions& options, std::vector<PlannedRun>& plan, std::string& error) {
    auto dir = std::make_shared<TestDir>();
    std::size_t index = 0;
    // The directory is filled before it is shared with the plan, where it is then left alone.
    if (!find_replayed_case(options.replay_case, *dir, index, error)) return false;
    plan.push_back(PlannedRun{nullptr, 0, dir, index});
    return true;
}

// Appends the cases of the given directories to the plan. On failure the cases of the directories
// before the bad one have already been added.
bool plan_test_dirs(const JudgeOptions& options, std::vector<PlannedRun>& plan, std::string& error) {
    std::vector<std::string> names;
    for (const PlannedRun& planned : plan) {
        // Neighbouring runs of one family add its name once. A family that comes back later in the
        // plan is listed again, which does no harm to the search below.
        if (names.empty() || names.back() != planned_family_name(planned))
            names.push_back(planned_family_name(planned));
    }
    for (const std::string& path : options.test_dirs) {
        auto dir = std::make_shared<TestDir>();
        if (!read_test_dir(path, *dir, error)) return false;
        // "a/sets" and "b/sets" clash here, since both are named "sets". Each accepted name joins
        // the list, so directories are compared with one another as well as with the families.
        if (std::find(names.begin(), names.end(), dir->name) != names.end()) {
            error = "the test directory '" + path + "' would be a second family named '" + dir->name +
                    "' (a directory is named by its base name)";
            return false;
        }
        names.push_back(dir->name);
        plan_cases(dir, plan);
    }
    return true;
}

// Collects the real paths of the test directories, the replayed case's directory and the report
// files, with symbolic links resolved.
std::vector<std::string> sandbox_hidden_paths(const JudgeOptions& options) {
    std::vector<std::string> paths;
    auto add = [&paths](const std::string& path) {
        char* real = realpath(path.c_str(), nullptr);
        if (real == nullptr) return;  // not there (yet): nothing to hide
        paths.push_back(real);
        std::free(real);
    };
    for (const std::string& dir : options.test_dirs) add(dir);
    if (!options.replay_case.empty()) {  // the directory of the case; of a contest case, the whole set
        // "set/data/secret/a.in" gives "set", the root that find_replayed_case tries first;
        // "tests/0001.in" gives "tests".
        std::size_t data = options.replay_case.find("/data/");
        std::size_t slash = data != std::string::npos ? data : options.replay_case.rfind('/');
        if (slash != std::string::npos) add(options.replay_case.substr(0, slash));
    }
    for (const ReportRequest& report : options.reports) {
        if (!report.file.empty()) add(report.file);
    }
    return paths;
}
