// The submissions of a class directory, and building them.
//
// A build is untrusted code too (a Makefile, an #include of /dev/zero):
// it runs through the shared workers with its own time, memory and output
// limits, in a copy of the sources of its own. run_build_command is the one
// place that knows how a build runs: with a sandboxed worker the copy
// becomes ChildInvocation::working_dir_seed and the executable comes back as
// ChildResult::collected (collect_file "*" for a Makefile).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "grade/internal.hpp"

namespace fs = std::filesystem;

namespace {

// The name is relative: the command runs inside the copy of the sources, and run_build_command
// then looks for this name in that directory.
constexpr const char* BUILT_NAME = "factref-build.out";  // {out}

// The strict > wants something before the extension, so a file called just ".c" does not match.
bool has_extension(const std::string& name, const char* extension) {
    std::size_t length = std::strlen(extension);
    return name.size() > length && name.compare(name.size() - length, length, extension) == 0;
}

// The dot is part of the comparison, so "a.cc" does not pass for a .c file. An empty result means
// "not a source", which find_submissions tests for.
std::string source_language(const std::string& name) {
    for (const char* language : {"c", "cpp", "cc", "py"}) {
        if (has_extension(name, (std::string(".") + language).c_str())) return language;
    }
    return "";
}

// What a directory builds from: a Makefile; else its .cpp and .cc files;
// else its .c files; else its one .py file.
void classify_directory(Submission& submission) {
    // A directory that cannot be opened is treated like an empty one: neither language nor sources
    // is set here.
    std::vector<std::string> names;
    if (DIR* handle = opendir(submission.path.c_str())) {
        while (dirent* entry = readdir(handle)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        closedir(handle);
    }
    // readdir promises no order; sorting keeps the order of sources, and so the compile command,
    // the same from run to run.
    std::sort(names.begin(), names.end());
    // A Makefile wins over any source beside it and leaves sources empty, since make finds its own
    // inputs in the copied directory.
    for (const char* makefile : {"Makefile", "makefile", "GNUmakefile"}) {
        if (std::find(names.begin(), names.end(), makefile) != names.end()) {
            submission.language = "make";
            return;
        }
    }
    // Each inner list is one group, and the first group with a match ends the search. languages[0]
    // names the whole group: a.cc and b.cpp together give the language "cpp" with both as sources,
    // while a util.c beside them is not listed.
    for (const std::vector<std::string>& languages :
         std::vector<std::vector<std::string>>{{"cpp", "cc"}, {"c"}, {"py"}}) {
        for (const std::string& name : names) {
            std::string language = source_language(name);
            if (std::find(languages.begin(), languages.end(), language) != languages.end()) {
                submission.sources.push_back(name);
                submission.language = languages[0];
            }
        }
        if (!submission.sources.empty()) break;
    }
    // Nothing tells which of several .py files to start, so the language is cleared and
    // build_submission stops at its empty-language check.
    if (submission.language == "py" && submission.sources.size() > 1) submission.language = "";
}

// Within single quotes the shell treats only the quote itself as special, so each one closes the
// string, adds an escaped quote and reopens it: it's.c becomes 'it'\''s.c'.
std::string shell_quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The search resumes behind the inserted value, so a value that contains the placeholder is not
// expanded again and the loop ends. The placeholder must not be empty.
std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
    for (std::size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += value.size())
        text.replace(at, placeholder.size(), value);
    return text;
}

std::string build_command(const Submission& submission, const GradeOptions& options) {
    std::string command;
    for (const BuildTemplate& build : options.builds) {
        if (build.extension == submission.language) command = build.command;
    }
    std::string sources;
    for (const std::string& source : submission.sources) {
        if (!sources.empty()) sources += ' ';
        sources += shell_quoted(source);
    }
    command = replaced(command, "{src}", sources);
    command = replaced(command, "{out}", BUILT_NAME);
    return replaced(command, "{dir}", ".");
}

// The first compiler error ("file:3:5: error: ..."), else the first line
// naming an error, else the first line of the log.
std::string first_error_line(const std::string& log) {
    // A last line without a line feed still counts, and a final line feed adds no empty line:
    // "a\nb\n" and "a\nb" both give two lines.
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find('\n', at);
        lines.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? log.size() : end + 1;
    }
    // The marks form the outer loop, so a strong mark anywhere in the log beats a weaker one
    // further up: "a.c:3:5: error: ..." is preferred to an earlier line that only says "Error 1".
    for (const char* mark : {" error:", "error:", "Error", "error"}) {
        for (const std::string& line : lines) {
            if (line.find(mark) != std::string::npos) return line;
        }
    }
    for (const std::string& line : lines) {
        if (line.find_first_not_of(" \t") != std::string::npos) return line;
    }
    // Reached only when the log is empty or blank; run_build_command then reports the exit status
    // instead.
    return "";
}

// Collects full paths, so two results can be compared only when both calls got the same dir.
// Symbolic links are skipped: a link to a program elsewhere is not something the build made. An
// error ends the walk and keeps what was found so far.
std::set<std::string> executables_under(const std::string& dir) {
    std::set<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
        if (access(it->path().c_str(), X_OK) == 0) found.insert(it->path().string());
    }
    return found;
}

// Runs command in dir (a copy of the sources) through a shared worker and
// leaves the executable at built (else sets build.first_error).
void run_build_command(const std::string& dir, const std::string& command, bool find_new_executable,
                       const GradeOptions& options, SharedWorkers& workers, const std::string& built,
                       BuildRecord& build) {
    // Must be taken before the command runs: an executable that came with the sources would
    // otherwise count as the result of the build.
    std::set<std::string> before = executables_under(dir);
    ChildInvocation invocation;
    invocation.path = "/bin/sh";
    // dir and command travel as $1 and $2 (the second "sh" is $0) instead of being pasted into the
    // script, so a path with spaces or quotes needs no escaping here. The && keeps the command
    // from running elsewhere if cd fails, and 2>&1 keeps errors in order with the other output.
    invocation.argv = {"sh", "-c", "cd \"$1\" && exec /bin/sh -c \"$2\" 2>&1", "sh", dir, command};
    // A build that reads its input gets end of file at once instead of waiting until the time
    // limit.
    invocation.stdin_mode = ChildStdin::REGULAR_FILE;
    invocation.stdin_file = "/dev/null";
    invocation.stdout_mode = ChildStdout::PIPE;
    invocation.time_limit_seconds = options.build_seconds;
    // The cast comes before the shift so that the bytes are computed in size_t: 2048 MiB is
    // 2147483648 bytes, too many for a 32-bit int.
    invocation.memory_limit_bytes = static_cast<std::size_t>(BUILD_MEMORY_MIB) << 20;
    invocation.output_limit_bytes = BUILD_LOG_LIMIT;
    ChildResult result = run_on_shared_worker(&workers, invocation);
    build.log = result.out + result.err;
    // The two streams joined can be longer than the limit. Without the test, resize would pad a
    // shorter log with null characters.
    if (build.log.size() > BUILD_LOG_LIMIT) build.log.resize(BUILD_LOG_LIMIT);
    // Only an exit with status 0 goes on to look for the executable; the other ends set
    // first_error and return without setting build.ok.
    switch (result.end) {
        case ChildEnd::EXITED:
            if (result.exit_status != 0) {
                std::string line = first_error_line(build.log);
                build.first_error = line.empty() ? "exit status " + std::to_string(result.exit_status) : line;
                return;
            }
            break;
        case ChildEnd::SIGNALED:
            build.first_error = "the build died of " + signal_name(result.signal_number);
            return;
        case ChildEnd::TIME_LIMIT:
            build.first_error =
                "build time limit (" + std::to_string(static_cast<int>(options.build_seconds)) + " s)";
            return;
        case ChildEnd::OUTPUT_LIMIT:
            build.first_error = "build output beyond " + std::to_string(BUILD_LOG_LIMIT >> 20) + " MiB";
            return;
        case ChildEnd::NOT_STARTED:
            build.first_error = std::string("cannot start the build: ") + std::strerror(result.start_error);
            return;
        case ChildEnd::CPU_LIMIT: build.first_error = "build CPU limit"; return;
        case ChildEnd::MEMORY_LIMIT:
            build.first_error = "build memory limit (" + std::to_string(BUILD_MEMORY_MIB) + " MiB)";
            return;
        case ChildEnd::PROCESS_LIMIT: build.first_error = "build process limit"; return;
        case ChildEnd::SCRATCH_LIMIT: build.first_error = "the build filled its scratch directory"; return;
    }
    std::string executable = dir + "/" + BUILT_NAME;
    // A Makefile chooses its own output name, so the result is found by comparing with the walk
    // made before the build.
    if (find_new_executable) {
        std::vector<std::string> made;
        for (const std::string& path : executables_under(dir)) {
            if (before.count(path) == 0) made.push_back(path);
        }
        // With several new executables nothing says which one to judge. Object files normally lack
        // the execute bit and so do not count.
        if (made.size() != 1) {
            build.first_error = made.empty() ? "the build left no new executable file"
                                             : "the build left " + std::to_string(made.size()) +
                                                   " new executable files, not one";
            return;
        }
        executable = made[0];
    }
    std::error_code error;
    // A zero exit status does not prove that the file exists: a template without {out} can succeed
    // and write somewhere else.
    if (!fs::is_regular_file(executable, error) || access(executable.c_str(), X_OK) != 0) {
        build.first_error = "the build wrote no executable " + std::string(BUILT_NAME);
        return;
    }
    // The executable has to leave dir here, because build_submission removes that directory
    // afterwards. rename does not cross file systems, so dir and built must lie on the same one;
    // otherwise this is reported as an error.
    fs::rename(executable, built, error);
    if (error) {
        build.first_error = "cannot keep the executable: " + error.message();
        return;
    }
    build.ok = true;
}

bool copy_file_to(const std::string& from, const std::string& to, std::string& why) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    // The copy gets mode 0744 whatever the original had, so the owner can run it. This is skipped
    // after a failed copy, which keeps the first error for why.
    if (!error)
        fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, error);
    if (error) why = error.message();
    return !error;
}

}  // namespace

bool find_submissions(const std::string& dir, std::vector<Submission>& submissions, std::string& error) {
    std::error_code fs_error;
    // The stored paths are absolute and so do not depend on the current directory later; the
    // messages keep dir as the caller gave it.
    fs::path root = fs::absolute(dir, fs_error);
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) {
        error = "cannot read the class directory '" + dir + "': " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(handle)) {
        // Skips "." and ".." together with hidden files, so a directory holding only those counts
        // as having no submission.
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
    }
    closedir(handle);
    std::sort(names.begin(), names.end());
    if (names.empty()) {
        error = "the class directory '" + dir + "' holds no submission";
        return false;
    }
    for (const std::string& name : names) {
        Submission submission;
        submission.name = name;
        submission.path = (root / name).string();
        struct stat info {};
        // stat follows links, so a link is classified by its target and a dangling one ends in the
        // error below.
        bool found = stat(submission.path.c_str(), &info) == 0;
        if (found && S_ISDIR(info.st_mode)) {
            submission.kind = EntryKind::DIRECTORY;
            classify_directory(submission);
        } else if (found && S_ISREG(info.st_mode) && !source_language(name).empty()) {
            submission.kind = EntryKind::SOURCE;
            submission.language = source_language(name);
            submission.sources = {name};
        } else if (found && S_ISREG(info.st_mode) && access(submission.path.c_str(), X_OK) == 0) {
            submission.kind = EntryKind::EXECUTABLE;
        } else {
            // One unusable entry, such as a plain notes.txt, fails the whole call instead of being
            // skipped. Submissions already appended stay in the vector, so the result counts only
            // when true is returned.
            error = "'" + (fs::path(dir) / name).string() +
                    "' is neither an executable, nor a .c, .cpp, .cc or .py source, nor a directory";
            return false;
        }
        submissions.push_back(submission);
    }
    return true;
}

// Ends either with build.ok and a program to run, or with first_error set. Entry names are unique
// within the class directory, which keeps the files in bin_dir and the copies in work_dir apart.
void build_submission(const Submission& submission, const GradeOptions& options, const std::string& work_dir,
                      const std::string& bin_dir, SharedWorkers& workers, BuildRecord& build,
                      Runnable& runnable) {
    std::string built = bin_dir + "/" + submission.name;
    std::string why;
    if (submission.kind == EntryKind::EXECUTABLE || submission.language == "py") {
        // sources[0] exists here: only a Python submission reaches this with a directory, and
        // classify_directory leaves "py" only when there is exactly one source.
        std::string file = submission.kind == EntryKind::DIRECTORY
                               ? submission.path + "/" + submission.sources[0]
                               : submission.path;
        if (!copy_file_to(file, built, why)) {
            build.first_error = "cannot copy '" + file + "': " + why;
            return;
        }
        build.ok = true;
        runnable.program = submission.language == "py" ? std::vector<std::string>{"python3", built}
                                                       : std::vector<std::string>{built};
        return;
    }
    // Set before the checks below, so that a submission failing them is still reported as one that
    // needed a build.
    build.needed = true;
    if (submission.language.empty()) {
        build.first_error = "no Makefile and no .c, .cpp or .cc source in the directory";
        return;
    }
    build.command = build_command(submission, options);
    std::string dir = work_dir + "/" + submission.name;
    std::error_code error;
    fs::create_directories(dir, error);
    if (submission.kind == EntryKind::DIRECTORY) {
        // Links are copied as links, so the copy does not read what the links inside the directory
        // point to.
        fs::copy(submission.path, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    } else {
        // The file keeps its name, because the command refers to it by that name relative to dir.
        fs::copy_file(submission.path, dir + "/" + submission.name, error);
    }
    if (error) {
        build.first_error = "cannot copy the sources: " + error.message();
    } else {
        run_build_command(dir, build.command, submission.language == "make", options, workers, built, build);
    }
    // Runs after failures as well. It must follow run_build_command, which has moved the
    // executable out by then.
    fs::remove_all(dir, error);
    if (build.ok) runnable.program = {built};
}

// free holds the indexes of idle workers. A count of 1 starts no launcher: the single index then
// only serves as a token that lets one child run at a time.
bool start_shared_workers(int count, SharedWorkers& workers, std::string& error) {
    for (int w = 0; w < count; ++w) workers.free.push_back(w);
    return count == 1 || start_launchers(count, workers.launchers, error);
}

void stop_shared_workers(SharedWorkers& workers) { stop_launchers(workers.launchers); }

// context must point to a SharedWorkers. The mutex guards the free list only and is not held while
// the child runs, so up to count children run at once; with a count of 2, a third caller waits
// until an index comes back.
ChildResult run_on_shared_worker(void* context, const ChildInvocation& invocation) {
    auto& workers = *static_cast<SharedWorkers*>(context);
    int worker = 0;
    {
        std::unique_lock<std::mutex> lock(workers.mutex);
        // The condition is checked again after each wake-up, since another thread may have taken
        // the index first or the wake-up may be spurious.
        workers.freed.wait(lock, [&] { return !workers.free.empty(); });
        worker = workers.free.back();
        workers.free.pop_back();
    }
    ChildResult result =
        workers.launchers.empty()
            ? run_child(invocation)
            : run_in_launcher(workers.launchers[static_cast<std::size_t>(worker)], invocation);
    {
        std::lock_guard<std::mutex> lock(workers.mutex);
        workers.free.push_back(worker);
    }
    // One returned index can serve one waiter, so waking one is enough.
    workers.freed.notify_one();
    return result;
}
