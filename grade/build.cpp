// The submissions of a class directory, and building them by the table of
// languages (judge/languages.hpp): a submission's language comes from its
// extension or its directory's files; its row says how it builds and runs.
//
// Each submission's program lives in a directory of its own, PRIVATE/run/NAME,
// and in a box that directory is the seed of the program's scratch (see
// run_on_shared_worker): no program or build sees another submission.
//
// A build is untrusted code too (a Makefile, an #include of /dev/zero):
// it runs through the shared workers with its own time, memory and output
// limits, in a copy of the sources of its own. run_build_command is the one
// place that knows how a build runs: with a sandboxed worker the copy
// becomes ChildInvocation::working_dir_seed, the build runs in the scratch
// and the executable comes back as ChildResult::collected (collect_file "*"
// for a Makefile); nothing it writes reaches the host.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "grade/internal.hpp"
#include "proc/files.hpp"

namespace fs = std::filesystem;

namespace {

// Example: a directory "a.c.old" has the stem "a.c"; if it holds a source "a.c", a build with that
// output name would write over its own input.
constexpr const char* BUILT_NAME = "factref-build.out";  // {out} when the stem is taken

bool is_hidden(const std::string& name) { return name[0] == '.'; }

// README, notes and the like beside the submissions.
bool is_not_a_submission(const std::string& name) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes above 127.
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string extension = extension_of(lower);
    // The name alone decides, whatever the entry is: "README-first.cpp" and a directory called
    // "notes.txt" are both left out.
    return is_hidden(name) || lower.rfind("readme", 0) == 0 || extension == "txt" || extension == "md";
}

// Returns an empty list both for an empty directory and for one that cannot be opened, so a caller
// that must tell them apart has to open it itself, as find_submissions does. Sorting makes the
// result independent of the order readdir gives.
std::vector<std::string> directory_names(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* handle = opendir(path.c_str())) {
        while (dirent* entry = readdir(handle)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(handle);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The row a source file's extension names: one that builds or runs.
bool is_source_of(const std::vector<Language>& languages, const std::string& name, std::string& language) {
    // "make" is the row that stands for a Makefile, so a file called "x.make" must not select it.
    // The argument language is written only when the result is true.
    std::string extension = extension_of(name);
    const Language* row = find_language(languages, extension);
    if (extension.empty() || extension == "make" || row == nullptr ||
        (row->build.empty() && row->run.empty()))
        return false;
    language = extension == "cc" ? "cpp" : extension;  // .cc and .cpp build together
    return true;
}

// The one file an interpreted or single-root language starts from: main.EXT, else the only one.
bool pick_main_file(Submission& submission) {
    // Expects at least one source. On success sources holds exactly the file to start from; on
    // failure the language is cleared and unknown holds the reason, which build_submission reports
    // for a language without a row.
    if (submission.sources.size() == 1) return true;
    const std::string main = "main." + submission.language;
    if (std::find(submission.sources.begin(), submission.sources.end(), main) != submission.sources.end()) {
        submission.sources = {main};
        return true;
    }
    submission.unknown =
        std::to_string(submission.sources.size()) + " ." + submission.language + " files and no " + main;
    submission.language.clear();
    return false;
}

// What a directory builds from: a Makefile; else the sources of the first
// language of the table that it has (.cpp and .cc together).
void classify_directory(const std::vector<Language>& languages, Submission& submission) {
    // Fills in language and sources, or unknown when nothing fits. For a Makefile sources stays
    // empty, because the Makefile decides what is compiled. Only the directory's own entries are
    // looked at, not those of its subdirectories.
    std::vector<std::string> names;
    for (const std::string& name : directory_names(submission.path))
        if (!is_hidden(name)) names.push_back(name);
    for (const char* makefile : {"Makefile", "makefile", "GNUmakefile"}) {
        if (std::find(names.begin(), names.end(), makefile) != names.end()) {
            submission.language = "make";
            return;
        }
    }
    std::vector<std::string> order;
    // Mapping "cc" to "cpp" matches what is_source_of reports. If the table has both rows, "cpp"
    // stands in the order twice, which does no harm: the second turn is reached only when the
    // first found no source.
    for (const Language& row : languages) order.push_back(row.name == "cc" ? "cpp" : row.name);
    for (const std::string& language : order) {
        for (const std::string& name : names) {
            std::string found;
            if (is_source_of(languages, name, found) && found == language) submission.sources.push_back(name);
        }
        // The table's order settles mixed directories: with rows for cpp before py, a directory
        // holding a.cpp and b.py is a C++ submission and b.py is not listed.
        if (submission.sources.empty()) continue;
        submission.language = language;
        const Language* row = find_language(languages, language);
        // An interpreter runs one file; rustc builds one crate root.
        if (row->build.empty() || language == "rs") pick_main_file(submission);
        return;
    }
    // The message names the extension of the first entry, in sorted order, that has one.
    std::string extension;
    for (const std::string& name : names)
        if (extension.empty()) extension = extension_of(name);
    submission.unknown = extension.empty() ? "no Makefile and no source of a known language in the directory"
                                           : "no --build or --run for '." + extension + "' files";
}

// Cuts at the last dot only: "sol.cpp" gives "sol" and "a.tar.gz" gives "a.tar". A leading dot
// does not count, so the stem of a non-empty name is not empty.
std::string stem_of(const std::string& name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The command's first word as the tools found it.
std::string with_tool(const std::string& command, const Tools& tools) {
    // Without a space, end is npos and substr(0, end) takes the whole command. Only this first
    // word is replaced: in "mkdir -p x && javac A.java" the word javac stays as it is. A word that
    // is not in resolved leaves the command unchanged.
    std::size_t end = command.find(' ');
    std::string first = command.substr(0, end);
    for (const auto& [word, path] : tools.resolved) {
        if (word == first) return shell_quoted(path) + (end == std::string::npos ? "" : command.substr(end));
    }
    return command;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, so no separate step is needed after the loop. Runs of
    // blanks give no empty words. Quotes have no meaning here: a quoted text with a space in it is
    // split.
    for (char c : text + " ") {
        if (c != ' ' && c != '\t') {
            word += c;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

// The first compiler error ("file:3:5: error: ..."), else the first line
// naming an error, else the first line of the log.
std::string first_error_line(const std::string& log) {
    std::vector<std::string> lines;
    // A newline at the end of the log gives no extra empty line, since the loop stops once at
    // reaches the size.
    for (std::size_t at = 0; at < log.size();) {
        std::size_t end = log.find('\n', at);
        lines.push_back(log.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? log.size() : end + 1;
    }
    for (const char* mark : {" error:", "error:", "Error", "error"}) {
        for (const std::string& line : lines) {
            if (line.find(mark) != std::string::npos) return line;
        }
    }
    for (const std::string& line : lines) {
        if (line.find_first_not_of(" \t") != std::string::npos) return line;
    }
    return "";
}

// Gives full paths that begin with dir. A directory that cannot be read ends the walk without a
// report, leaving what was found until then.
std::set<std::string> executables_under(const std::string& dir) {
    std::set<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        // Links are passed over, so a build that only adds a link to an executable has not made a
        // new one.
        if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
        if (access(it->path().c_str(), X_OK) == 0) found.insert(it->path().string());
    }
    return found;
}

// Drops the leading "dir/" so that messages show the path inside the submission and not the
// private work directory. The + 1 stands for the slash.
std::string built_name(const std::string& executable, const std::string& dir) {
    return executable.size() > dir.size() + 1 ? executable.substr(dir.size() + 1) : executable;
}

// Writes a collected executable to built, mode 0755.
bool write_executable(const std::string& bytes, const std::string& built, std::string& why) {
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link. The fchmod
    // is still needed after it: the umask can take bits away from the mode given to open, and a
    // file that already exists keeps its old mode.
    int fd = open(built.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
    bool ok = fd >= 0 && fchmod(fd, 0755) == 0;
    for (std::size_t at = 0; ok && at < bytes.size();) {
        // write may take only part of the bytes, so the loop goes on from at; a call interrupted
        // by a signal is simply repeated.
        ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        if (ok) at += static_cast<std::size_t>(wrote);
    }
    if (!ok) why = std::strerror(errno);
    // close can be the first call to report a failed write, so its error counts too, but only when
    // nothing failed before: the earlier reason is kept.
    if (fd >= 0 && close(fd) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    return ok;
}

// How a build that did not end with status 0 failed; empty when it did.
std::string build_failure(const ChildResult& result, const GradeOptions& options, const std::string& log) {
    // The empty string is the signal for success: run_build_command goes on to look for the
    // executable only when it gets one. A failing exit status is explained by the log where
    // possible, since the compiler's line says more than the number.
    switch (result.end) {
        case ChildEnd::EXITED: {
            if (result.exit_status == 0) return "";
            std::string line = first_error_line(log);
            return line.empty() ? "exit status " + std::to_string(result.exit_status) : line;
        }
        case ChildEnd::SIGNALED: return "the build died of " + signal_name(result.signal_number);
        case ChildEnd::TIME_LIMIT:
            return "build time limit (" + std::to_string(static_cast<int>(options.build_seconds)) + " s)";
        case ChildEnd::OUTPUT_LIMIT:
            return "build output beyond " + std::to_string(BUILD_LOG_LIMIT >> 20) + " MiB";
        case ChildEnd::NOT_STARTED:
            // The message, when there is one, is preferred to the text of start_error.
            return "cannot start the build: " +
                   (result.message.empty() ? std::string(std::strerror(result.start_error)) : result.message);
        case ChildEnd::CPU_LIMIT: return "build CPU limit";
        case ChildEnd::MEMORY_LIMIT:
            return "build memory limit (" + std::to_string(BUILD_MEMORY_MIB) + " MiB)";
        case ChildEnd::PROCESS_LIMIT:
            return "build process limit (" + std::to_string(BUILD_PROCESS_LIMIT) + " processes)";
        case ChildEnd::SCRATCH_LIMIT:
            return "the build filled its scratch directory (" + std::to_string(SANDBOX_TMPFS_BYTES >> 20) +
                   " MiB)";
    }
    return "";
}

// Runs command on a copy of the sources (dir) through a shared worker and
// leaves the executable at built (else sets build.first_error). In a
// sandbox the copy seeds the scratch, the command runs there and the
// executable comes back collected; without one the command runs in dir.
void run_build_command(const std::string& dir, const std::string& command, const std::string& output,
                       const GradeOptions& options, SharedWorkers& workers, const std::string& built,
                       BuildRecord& build) {
    const bool find_new_executable = output == "*";  // a Makefile's: the one new executable it leaves
    const bool sandboxed = workers.pool.sandboxed;
    // The executables handed in with the sources must be known before the command runs, so that
    // they can be subtracted afterwards. In a sandbox this directory is only the seed and is not
    // searched, hence the empty set.
    std::set<std::string> before = sandboxed ? std::set<std::string>{} : executables_under(dir);
    ChildInvocation invocation;
    invocation.path = "/bin/sh";
    if (sandboxed) {
        invocation.argv = {"sh", "-c", command};
        invocation.working_dir_seed = dir;
        invocation.collect_file = output;
    } else {
        // dir and command are passed as $1 and $2 (the extra "sh" is $0) and not pasted into the
        // script, so spaces or quotes in them need no escaping. The exec replaces the outer shell,
        // so the exit status or signal seen is that of the shell running the command.
        invocation.argv = {"sh", "-c", "cd \"$1\" && exec /bin/sh -c \"$2\"", "sh", dir, command};
    }
    invocation.stdin_mode = ChildStdin::MEMORY;
    invocation.stdout_mode = ChildStdout::MERGED;
    invocation.time_limit_seconds = options.build_seconds;
    // BUILD_MEMORY_MIB counts MiB; the shift by 20 turns it into bytes, so 512 would become
    // 536870912.
    invocation.memory_limit_bytes = static_cast<std::size_t>(BUILD_MEMORY_MIB) << 20;
    invocation.process_limit = BUILD_PROCESS_LIMIT;
    invocation.output_limit_bytes = BUILD_LOG_LIMIT;
    ChildResult result = run_on_shared_worker(&workers, invocation);
    build.log = result.out + result.err;
    // The two outputs are joined first, so together they could be longer than the limit for one.
    if (build.log.size() > BUILD_LOG_LIMIT) build.log.resize(BUILD_LOG_LIMIT);
    build.first_error = build_failure(result, options, build.log);
    // Every early return from here on leaves build.ok as the caller set it and first_error filled;
    // ok becomes true only after the executable is in place at built.
    if (!build.first_error.empty()) return;
    std::string why;
    if (sandboxed) {
        // Exit status 0 is not enough: a command can succeed without writing the expected file, so
        // an empty collected file or a message from the worker counts as a failure.
        if (!result.message.empty() || result.collected.empty()) {
            build.first_error = find_new_executable
                                    ? "the build left no single new executable file (" + result.message + ")"
                                    : "the build wrote no file " + output;
            return;
        }
        if (!write_executable(result.collected, built, why)) {
            build.first_error = "cannot keep the executable: " + why;
            return;
        }
        build.ok = true;
        return;
    }
    std::string executable = dir + "/" + output;
    if (find_new_executable) {
        std::vector<std::string> made;
        // Newness is judged by path: an executable that was handed in and rebuilt under the same
        // name is in before, and so is not counted. Exactly one new path must remain, or there is
        // no telling which one to run.
        for (const std::string& path : executables_under(dir)) {
            if (before.count(path) == 0) made.push_back(path);
        }
        if (made.size() != 1) {
            build.first_error = made.empty() ? "the build left no new executable file"
                                             : "the build left " + std::to_string(made.size()) +
                                                   " new executable files, not one";
            return;
        }
        executable = made[0];
    }
    std::error_code error;
    if (!fs::is_regular_file(executable, error)) {
        build.first_error = "the build wrote no file " + built_name(executable, dir);
        return;
    }
    // rename does not work across file systems, so the work directory and the run directory have
    // to be on the same one.
    fs::rename(executable, built, error);
    if (!error) fs::permissions(built, fs::perms(0755), error);
    if (error) {
        build.first_error = "cannot keep the executable: " + error.message();
        return;
    }
    build.ok = true;
}

// Copies the entry (a file, or a directory's tree) into dir, readable and,
// where it was, executable by every uid (the box's programs run as another).
bool copy_entry(const std::string& from, const std::string& to, std::string& why) {
    // copy_symlinks keeps links as links in place of copying what they point to.
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    auto open_up = [&error](const fs::path& path) {
        // A directory needs the execute bits to be entered, so it gets 0755 like an executable;
        // other files get 0644. The old owner's bits do not matter beyond this, so a source with
        // mode 0600 becomes readable to the box's user.
        bool executable = fs::is_directory(path, error) || access(path.c_str(), X_OK) == 0;
        fs::permissions(path, executable ? fs::perms(0755) : fs::perms(0644), error);
    };
    if (!error) open_up(to);
    if (!error && fs::is_directory(to, error)) {
        for (fs::recursive_directory_iterator it(to, error), end; !error && it != end; it.increment(error))
            if (!it->is_symlink(error)) open_up(it->path());
    }
    if (error) why = error.message();
    return !error;
}

// The first path of python3's prefix: sys.executable, sys.prefix and
// sys.base_prefix, asked of the interpreter itself.
std::vector<std::string> ask_python(const std::string& python) {
    // Runs through run_child and not through the shared workers: the answer goes into
    // Tools::visible, which grading_sandbox needs before the workers can be started. Any failure
    // gives an empty list, and find_tools then keeps the path found in PATH.
    ChildInvocation invocation;
    invocation.path = python;
    invocation.argv = {"python3", "-c",
                       "import sys; print(sys.executable); print(sys.prefix); print(sys.base_prefix)"};
    invocation.stdin_mode = ChildStdin::MEMORY;
    invocation.time_limit_seconds = 30;
    invocation.output_limit_bytes = 1 << 16;
    ChildResult result = run_child(invocation);
    if (result.end != ChildEnd::EXITED || result.exit_status != 0) return {};
    std::vector<std::string> lines;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '/') lines.push_back(line);
    return lines;
}

// The rustc found in PATH can be a launcher, as rustup installs it, that picks the real compiler;
// the sysroot leads to that compiler. Returns "" unless the answer is an absolute path from a run
// that ended with status 0.
std::string ask_rustc_sysroot(const std::string& rustc) {
    ChildInvocation invocation;
    invocation.path = rustc;
    invocation.argv = {"rustc", "--print", "sysroot"};
    invocation.stdin_mode = ChildStdin::MEMORY;
    invocation.time_limit_seconds = 30;
    invocation.output_limit_bytes = 1 << 16;
    ChildResult result = run_child(invocation);
    std::string root = result.out.substr(0, result.out.find('\n'));
    if (result.end != ChildEnd::EXITED || result.exit_status != 0 || root.empty() || root[0] != '/')
        return "";
    return root;
}

}  // namespace

// Its result feeds both with_tool, through resolved, and grading_sandbox, through visible, so it
// has to run before the workers are started.
Tools find_tools(const std::vector<Language>& languages) {
    Tools tools;
    std::set<std::string> words;
    // The first word of each command of a build's shell line (javac after mkdir &&), and the run's.
    for (const Language& language : languages) {
        for (const std::string& command : {language.build, language.run}) {
            // Tracks whether the next word is a command: true at the start and after a separator.
            // "mkdir -p x && javac A.java" gives mkdir and javac. A separator counts only as a
            // word of its own, and a word starting with '{' is a placeholder, not a tool.
            bool command_position = true;
            for (const std::string& word : split_words(command)) {
                if (command_position && word[0] != '{') words.insert(word);
                command_position = word == "&&" || word == "||" || word == ";" || word == "|";
            }
        }
    }
    for (const std::string& word : words) {
        std::string path = find_in_path(word);
        if (path.empty() || path[0] != '/') continue;  // a build says "not found"; a run is "cannot start"
        std::error_code error;
        // Taken before path is replaced below, so it is the real place of the file found in PATH,
        // with links resolved.
        fs::path real = fs::canonical(path, error);
        if (word == "python3") {
            std::vector<std::string> answer = ask_python(path);
            if (!answer.empty()) {
                path = answer[0];
                // The first answer is the interpreter; the others are its prefixes, where the
                // standard library lives, and they must be visible for imports to work.
                for (std::size_t i = 1; i < answer.size(); ++i) tools.visible.push_back(answer[i]);
            }
        } else if (word == "rustc") {
            std::string root = ask_rustc_sysroot(path);
            if (!root.empty()) {
                path = root + "/bin/rustc";
                tools.visible.push_back(root);
            }
        }
        tools.resolved.push_back({word, path});
        // Both directories are needed when the tool is a link: the one it is called through and
        // the one that holds the file itself.
        tools.visible.push_back(fs::path(path).parent_path().string());
        if (!error) tools.visible.push_back(real.parent_path().string());
    }
    return tools;
}

bool find_submissions(const std::string& dir, const std::vector<Language>& languages,
                      std::vector<Submission>& submissions, std::vector<std::string>& warnings,
                      std::string& error) {
    std::error_code fs_error;
    // An absolute path keeps each submission's path valid whatever the working directory is later.
    fs::path root = fs::absolute(dir, fs_error);
    // Opened only to report why the directory cannot be read; directory_names would return an
    // empty list without a reason.
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) {
        error = "cannot read the class directory '" + dir + "': " + std::strerror(errno);
        return false;
    }
    closedir(handle);
    for (const std::string& name : directory_names(dir)) {
        if (is_not_a_submission(name)) {
            warnings.push_back("skipped '" + (fs::path(dir) / name).string() + "': not a submission");
            continue;
        }
        Submission submission;
        submission.name = name;
        submission.path = (root / name).string();
        struct stat info {};
        // stat follows links, so a link to a directory or a file is treated as what it points to;
        // a dangling link is not found and ends in the last branch.
        bool found = stat(submission.path.c_str(), &info) == 0;
        std::string language;
        if (found && S_ISDIR(info.st_mode)) {
            submission.kind = EntryKind::DIRECTORY;
            classify_directory(languages, submission);
        } else if (found && S_ISREG(info.st_mode) && is_source_of(languages, name, language)) {
            submission.kind = EntryKind::SOURCE;
            submission.language = language;
            submission.sources = {name};
        } else if (found && S_ISREG(info.st_mode) && access(submission.path.c_str(), X_OK) == 0) {
            submission.kind = EntryKind::EXECUTABLE;
        } else {
            // An entry that fits nothing is kept with its reason in unknown, so it shows up as a
            // failed submission in place of vanishing.
            submission.kind = EntryKind::SOURCE;
            std::string extension = extension_of(name);
            submission.unknown = !found || !S_ISREG(info.st_mode) ? "not a file, nor a directory"
                                 : extension.empty() ? "not an executable, nor a source of a known language"
                                                     : "no --build or --run for '." + extension + "' files";
        }
        submissions.push_back(submission);
    }
    if (submissions.empty()) {
        error = "the class directory '" + dir + "' holds no submission";
        return false;
    }
    return true;
}

// Takes one of three ways: an executable is copied, a language without a build command is copied
// and run from source, the rest is compiled in work_dir. On success program holds the words to
// run, with paths under run_dir, and shown the same words with names relative to the submission.
// On failure first_error says why and program stays unfilled.
void build_submission(const Submission& submission, const GradeOptions& options, const Tools& tools,
                      const std::string& work_dir, const std::string& run_dir, SharedWorkers& workers,
                      BuildRecord& build, Runnable& runnable) {
    std::string why;
    if (submission.kind == EntryKind::EXECUTABLE) {
        std::string own = run_dir + "/" + submission.name;
        if (!copy_entry(submission.path, own, why)) {
            build.first_error = "cannot copy '" + submission.name + "': " + why;
            return;
        }
        build.ok = true;
        runnable.program = {own};
        runnable.shown = {"./" + submission.name};
        return;
    }
    const Language* row = find_language(options.judge.languages, submission.language);
    if (row == nullptr) {
        build.needed = true;
        build.first_error = submission.unknown;
        return;
    }
    runnable.language = row->name;
    runnable.time_factor = row->time_factor;
    // Where the sources sit: the entry itself, or beside it in the copy.
    const bool directory = submission.kind == EntryKind::DIRECTORY;
    const std::string stem = stem_of(submission.name);
    std::string out = stem;
    for (const std::string& source : submission.sources)
        if (source == out) out = BUILT_NAME;
    std::string sources;
    // Quoted one by one, since the names come from the submissions and end up in a shell command.
    for (const std::string& source : submission.sources)
        sources += (sources.empty() ? "" : " ") + shell_quoted(source);
    std::string main_class =
        row->name == "java"
            ? java_main_class(directory ? submission.path : fs::path(submission.path).parent_path().string(),
                              submission.sources)
            : "";
    if (row->name == "java" && main_class.empty()) {
        build.needed = true;
        build.first_error = "no class with a main method in the .java sources";
        return;
    }
    // A row without a run command means that the build's result is itself the program.
    std::string run_command = row->run.empty() ? "{out}" : row->run;
    if (row->build.empty()) {
        // Run as handed in: the entry is copied whole (a module beside the file).
        std::string copy = run_dir + "/" + (directory ? std::string("src") : submission.name);
        if (!copy_entry(submission.path, copy, why)) {
            build.first_error = "cannot copy '" + submission.name + "': " + why;
            return;
        }
        build.ok = true;
        // For an interpreted directory, pick_main_file has cut sources down to the starting file.
        // Example: "alice" with main.py runs RUN_DIR/src/main.py but is shown as
        // "./alice/main.py".
        std::string src = directory ? copy + "/" + submission.sources[0] : copy;
        std::string own_src =
            directory ? "./" + submission.name + "/" + submission.sources[0] : "./" + submission.name;
        // The command is split before the placeholders are filled, so a path with spaces in it
        // stays one argument. As nothing was built, {out} stands for the source too.
        for (const std::string& word : split_words(run_command)) {
            runnable.program.push_back(fill_placeholders(
                word, {{"src", src}, {"dir", run_dir}, {"class", main_class}, {"out", src}}));
            runnable.shown.push_back(fill_placeholders(
                word, {{"src", own_src}, {"dir", "."}, {"class", main_class}, {"out", own_src}}));
        }
        // Only program gets the resolved tool; shown keeps the word as the table gives it.
        runnable.program[0] = fill_placeholders(with_tool(runnable.program[0], tools), {});
        return;
    }
    build.needed = true;
    const bool make = row->name == "make";
    // {dir} is "." because the command runs inside the copy of the sources.
    build.command =
        fill_placeholders(row->build, {{"src", sources}, {"out", out}, {"dir", "."}, {"class", main_class}});
    std::string dir = work_dir + "/" + submission.name;
    std::error_code error;
    fs::create_directories(dir, error);
    if (directory) {
        fs::copy(submission.path, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    } else {
        fs::copy_file(submission.path, dir + "/" + submission.name, error);
    }
    // Named after the stem even when the build wrote BUILT_NAME: that name matters only inside the
    // work directory.
    std::string built = run_dir + "/" + stem;
    if (error) {
        build.first_error = "cannot copy the sources: " + error.message();
    } else {
        run_build_command(dir, with_tool(build.command, tools), make ? "*" : out, options, workers, built,
                          build);
    }
    // The copy goes away whether or not the build worked; the executable has been moved or written
    // to built by now.
    fs::remove_all(dir, error);
    if (!build.ok) return;
    for (const std::string& word : split_words(run_command)) {
        runnable.program.push_back(fill_placeholders(
            word, {{"out", built}, {"dir", run_dir}, {"class", main_class}, {"src", built}}));
        runnable.shown.push_back(fill_placeholders(
            word, {{"out", "./" + stem}, {"dir", "."}, {"class", main_class}, {"src", "./" + stem}}));
    }
    // When the program is the built file itself there is no tool to look up, and its path must
    // stay as it is.
    if (runnable.program[0] != built) runnable.program[0] = with_tool(runnable.program[0], tools);
}

SandboxSettings grading_sandbox(const GradeOptions& options, const std::string& private_dir,
                                const std::string& fresh_feedback, const Tools& tools) {
    SandboxSettings settings;
    settings.mode = options.judge.sandbox;
    settings.accounting = options.judge.accounting;
    settings.cpus = options.judge.cpus;
    settings.hidden_paths = sandbox_hidden_paths(options.judge);
    std::vector<std::string> hidden = {options.class_dir, options.feedback_dir, fresh_feedback, private_dir};
    for (const ClassReportRequest& request : options.reports) hidden.push_back(request.file);
    for (const std::string& path : hidden) {
        std::error_code error;
        // Links are resolved so that the list holds real paths; an entry that is empty or cannot
        // be resolved is left out.
        fs::path real = path.empty() ? fs::path() : fs::canonical(path, error);
        if (!real.empty() && !error) settings.hidden_paths.push_back(real.string());
    }
    settings.visible_paths = options.judge.visible;  // --visible=PATH
    for (const std::string& path : tools.visible) {
        if (std::find(settings.visible_paths.begin(), settings.visible_paths.end(), path) ==
            settings.visible_paths.end())
            settings.visible_paths.push_back(path);
    }
    return settings;
}

// workers must come with an empty free list: a second call would list each index twice and could
// give one worker to two threads at once. Indices run from 0 to count - 1.
bool start_shared_workers(int count, const SandboxSettings& settings, SharedWorkers& workers,
                          std::string& error) {
    for (int w = 0; w < count; ++w) workers.free.push_back(w);
    return start_workers(count, settings, workers.pool, workers.state, error);
}

// Call it only once no thread is inside run_on_shared_worker, which uses the pool without holding
// the mutex.
void stop_shared_workers(SharedWorkers& workers) { stop_workers(workers.pool); }

namespace {

// The submission's own directory under run_root that one of the words names, or "".
std::string own_run_dir(const std::string& run_root, const ChildInvocation& invocation) {
    if (run_root.empty()) return "";
    const std::string prefix = run_root + "/";
    std::vector<std::string> words = invocation.argv;
    words.push_back(invocation.path);
    for (const std::string& word : words) {
        std::size_t at = word.find(prefix);
        if (at == std::string::npos) continue;
        // Searching from after the prefix finds the end of the submission's name: with run_root
        // "/p/run", the word "/p/run/alice/src/main.py" gives "/p/run/alice". With no further
        // slash, end is npos and the word is kept to its end. The first word that matches decides.
        std::size_t end = word.find('/', at + prefix.size());
        return word.substr(0, end);
    }
    return "";
}

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
    // Moving on by the length of to skips the text just put in, so the loop ends even if to
    // contains from. from must not be empty, as an empty text is found at every position; the
    // caller checks this.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// context must point to a SharedWorkers. Can be called from several threads: each call borrows one
// worker, waits while none is free, and gives it back after the run.
ChildResult run_on_shared_worker(void* context, const ChildInvocation& given) {
    auto& workers = *static_cast<SharedWorkers*>(context);
    ChildInvocation invocation = given;
    // In a box a program sees its own directory only, as the seed of its scratch.
    std::string own = workers.pool.sandboxed ? own_run_dir(workers.run_root, given) : "";
    if (!own.empty()) {
        // The path and the words are rewritten to match the seed: "/p/run/alice/src/main.py"
        // becomes "src/main.py" under SANDBOX_SCRATCH_DIR. When no word names such a directory, a
        // seed set by the caller, as run_build_command does, stays in force.
        invocation.working_dir_seed = own;
        invocation.path = replaced_all(invocation.path, own, SANDBOX_SCRATCH_DIR);
        for (std::string& word : invocation.argv) word = replaced_all(word, own, SANDBOX_SCRATCH_DIR);
    }
    int worker = 0;
    {
        std::unique_lock<std::mutex> lock(workers.mutex);
        // The condition is checked again after each wake-up, since a wait can end without a
        // notification or another thread may have taken the worker first.
        workers.freed.wait(lock, [&] { return !workers.free.empty(); });
        worker = workers.free.back();
        workers.free.pop_back();
    }
    // Runs without the lock; holding it here would let only one worker run at a time.
    ChildResult result = run_on_worker(workers.pool, worker, invocation);
    {
        std::lock_guard<std::mutex> lock(workers.mutex);
        workers.free.push_back(worker);
    }
    // One worker came back, so waking one waiting thread is enough.
    workers.freed.notify_one();
    return result;
}
