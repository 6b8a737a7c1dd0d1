// The submissions of a class directory, and building them.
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

#include "grade/internal.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* BUILT_NAME = "factref-build.out";  // {out}

bool has_extension(const std::string& name, const char* extension) {
    std::size_t length = std::strlen(extension);
    return name.size() > length && name.compare(name.size() - length, length, extension) == 0;
}

std::string source_language(const std::string& name) {
    for (const char* language : {"c", "cpp", "cc", "py"}) {
        if (has_extension(name, (std::string(".") + language).c_str())) return language;
    }
    return "";
}

// What a directory builds from: a Makefile; else its .cpp and .cc files;
// else its .c files; else its one .py file.
void classify_directory(Submission& submission) {
    std::vector<std::string> names;
    if (DIR* handle = opendir(submission.path.c_str())) {
        while (dirent* entry = readdir(handle)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        closedir(handle);
    }
    std::sort(names.begin(), names.end());
    for (const char* makefile : {"Makefile", "makefile", "GNUmakefile"}) {
        if (std::find(names.begin(), names.end(), makefile) != names.end()) {
            submission.language = "make";
            return;
        }
    }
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
    if (submission.language == "py" && submission.sources.size() > 1) submission.language = "";
}

std::string shell_quoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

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
    std::vector<std::string> lines;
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

std::set<std::string> executables_under(const std::string& dir) {
    std::set<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (it->is_symlink(error) || !it->is_regular_file(error)) continue;
        if (access(it->path().c_str(), X_OK) == 0) found.insert(it->path().string());
    }
    return found;
}

std::string built_name(const std::string& executable, const std::string& dir) {
    return executable.size() > dir.size() + 1 ? executable.substr(dir.size() + 1) : executable;
}

// Writes a collected executable to built, mode 0755.
bool write_executable(const std::string& bytes, const std::string& built, std::string& why) {
    int fd = open(built.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755);
    bool ok = fd >= 0 && fchmod(fd, 0755) == 0;
    for (std::size_t at = 0; ok && at < bytes.size();) {
        ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
        if (wrote < 0 && errno == EINTR) continue;
        ok = wrote > 0;
        if (ok) at += static_cast<std::size_t>(wrote);
    }
    if (!ok) why = std::strerror(errno);
    if (fd >= 0 && close(fd) != 0 && ok) {
        why = std::strerror(errno);
        ok = false;
    }
    return ok;
}

// How a build that did not end with status 0 failed; empty when it did.
std::string build_failure(const ChildResult& result, const GradeOptions& options, const std::string& log) {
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
void run_build_command(const std::string& dir, const std::string& command, bool find_new_executable,
                       const GradeOptions& options, SharedWorkers& workers, const std::string& built,
                       BuildRecord& build) {
    const bool sandboxed = workers.pool.sandboxed;
    std::set<std::string> before = sandboxed ? std::set<std::string>{} : executables_under(dir);
    ChildInvocation invocation;
    invocation.path = "/bin/sh";
    if (sandboxed) {
        invocation.argv = {"sh", "-c", command};
        invocation.working_dir_seed = dir;
        invocation.collect_file = find_new_executable ? "*" : BUILT_NAME;
    } else {
        invocation.argv = {"sh", "-c", "cd \"$1\" && exec /bin/sh -c \"$2\"", "sh", dir, command};
    }
    invocation.stdin_mode = ChildStdin::MEMORY;
    invocation.stdout_mode = ChildStdout::MERGED;
    invocation.time_limit_seconds = options.build_seconds;
    invocation.memory_limit_bytes = static_cast<std::size_t>(BUILD_MEMORY_MIB) << 20;
    invocation.process_limit = BUILD_PROCESS_LIMIT;
    invocation.output_limit_bytes = BUILD_LOG_LIMIT;
    ChildResult result = run_on_shared_worker(&workers, invocation);
    build.log = result.out + result.err;
    if (build.log.size() > BUILD_LOG_LIMIT) build.log.resize(BUILD_LOG_LIMIT);
    build.first_error = build_failure(result, options, build.log);
    if (!build.first_error.empty()) return;
    std::string why;
    if (sandboxed) {
        if (!result.message.empty() || result.collected.empty()) {
            build.first_error = find_new_executable
                                    ? "the build left no single new executable file (" + result.message + ")"
                                    : "the build wrote no executable " + std::string(BUILT_NAME);
            return;
        }
        if (!write_executable(result.collected, built, why)) {
            build.first_error = "cannot keep the executable: " + why;
            return;
        }
        build.ok = true;
        return;
    }
    std::string executable = dir + "/" + BUILT_NAME;
    if (find_new_executable) {
        std::vector<std::string> made;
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
    if (!fs::is_regular_file(executable, error) || access(executable.c_str(), X_OK) != 0) {
        build.first_error = "the build wrote no executable " + built_name(executable, dir);
        return;
    }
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
    if (!error)
        fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, error);
    if (error) why = error.message();
    return !error;
}

}  // namespace

bool find_submissions(const std::string& dir, std::vector<Submission>& submissions, std::string& error) {
    std::error_code fs_error;
    fs::path root = fs::absolute(dir, fs_error);
    DIR* handle = opendir(dir.c_str());
    if (handle == nullptr) {
        error = "cannot read the class directory '" + dir + "': " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    while (dirent* entry = readdir(handle)) {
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
            error = "'" + (fs::path(dir) / name).string() +
                    "' is neither an executable, nor a .c, .cpp, .cc or .py source, nor a directory";
            return false;
        }
        submissions.push_back(submission);
    }
    return true;
}

void build_submission(const Submission& submission, const GradeOptions& options, const std::string& work_dir,
                      const std::string& bin_dir, SharedWorkers& workers, BuildRecord& build,
                      Runnable& runnable) {
    std::string built = bin_dir + "/" + submission.name;
    std::string why;
    if (submission.kind == EntryKind::EXECUTABLE || submission.language == "py") {
        std::string file = submission.kind == EntryKind::DIRECTORY
                               ? submission.path + "/" + submission.sources[0]
                               : submission.path;
        if (!copy_file_to(file, built, why)) {
            build.first_error = "cannot copy '" + file + "': " + why;
            return;
        }
        build.ok = true;
        std::string python = python_path();
        runnable.program = submission.language == "py"
                               ? std::vector<std::string>{python.empty() ? "python3" : python, built}
                               : std::vector<std::string>{built};
        return;
    }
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
        fs::copy(submission.path, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    } else {
        fs::copy_file(submission.path, dir + "/" + submission.name, error);
    }
    if (error) {
        build.first_error = "cannot copy the sources: " + error.message();
    } else {
        run_build_command(dir, build.command, submission.language == "make", options, workers, built, build);
    }
    fs::remove_all(dir, error);
    if (build.ok) runnable.program = {built};
}

std::string python_path() {
    const char* search = std::getenv("PATH");
    std::string dirs = search != nullptr ? search : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= dirs.size();) {
        std::size_t colon = std::min(dirs.find(':', at), dirs.size());
        std::string dir = dirs.substr(at, colon - at);
        at = colon + 1;
        if (dir.empty() || dir[0] != '/') continue;
        std::string path = dir + "/python3";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

SandboxSettings grading_sandbox(const GradeOptions& options, const std::string& private_dir,
                                const std::string& bin_dir) {
    SandboxSettings settings;
    settings.mode = options.judge.sandbox;
    settings.hidden_paths = sandbox_hidden_paths(options.judge);
    std::vector<std::string> hidden = {options.class_dir, options.feedback_dir, private_dir + "/build",
                                       private_dir + "/inputs"};
    for (const ClassReportRequest& request : options.reports) hidden.push_back(request.file);
    for (const std::string& path : hidden) {
        std::error_code error;
        fs::path real = path.empty() ? fs::path() : fs::canonical(path, error);
        if (!real.empty() && !error) settings.hidden_paths.push_back(real.string());
    }
    settings.visible_paths = {bin_dir};
    for (const std::string& path : options.judge.visible) settings.visible_paths.push_back(path);
    std::string python = python_path();
    if (!python.empty()) {
        std::error_code error;
        fs::path real = fs::canonical(python, error);
        settings.visible_paths.push_back(fs::path(python).parent_path().string());
        if (!error) settings.visible_paths.push_back(real.parent_path().string());
    }
    return settings;
}

bool start_shared_workers(int count, const SandboxSettings& settings, SharedWorkers& workers,
                          std::string& error) {
    for (int w = 0; w < count; ++w) workers.free.push_back(w);
    return start_workers(count, settings, workers.pool, workers.state, error);
}

void stop_shared_workers(SharedWorkers& workers) { stop_workers(workers.pool); }

ChildResult run_on_shared_worker(void* context, const ChildInvocation& invocation) {
    auto& workers = *static_cast<SharedWorkers*>(context);
    int worker = 0;
    {
        std::unique_lock<std::mutex> lock(workers.mutex);
        workers.freed.wait(lock, [&] { return !workers.free.empty(); });
        worker = workers.free.back();
        workers.free.pop_back();
    }
    ChildResult result = run_on_worker(workers.pool, worker, invocation);
    {
        std::lock_guard<std::mutex> lock(workers.mutex);
        workers.free.push_back(worker);
    }
    workers.freed.notify_one();
    return result;
}
