// What a sandbox shows: worked out by the caller before the workers start,
// as real paths without symbolic links (mounts.cpp opens each of them again
// without following any).
//
// The view is an allow-list: the host's system directories (SYSTEM_DIRS and
// every lib* at the top), the visible paths the caller names (PROGRAM, the
// files its arguments name, --visible), for an executable file the
// directory of its real path, the interpreter of a #! script, and for a tool
// found on PATH or an interpreter outside the system directories the top of
// its tree (~/.pyenv for ~/.pyenv/shims/python3). Inside the view the
// hidden paths and the factref executables are masked.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "proc/files.hpp"
#include "proc/internal.hpp"
#include "proc/sandbox.hpp"

namespace {

// The host's directories every program needs, read-only; with every /lib* beside them.
const char* const SYSTEM_DIRS[] = {"/usr", "/bin", "/sbin", "/etc"};
const char* const OWN_PROGRAMS[] = {"factref", "factref-judge", "generate", "factref-osx", "factref-osx-m1"};
// How deep a #! interpreter may itself be a script (the kernel allows a few levels too).
constexpr int INTERPRETER_DEPTH = 4;

bool exists(const std::string& path, struct stat& info) { return stat(path.c_str(), &info) == 0; }

bool is_dir(const std::string& path) {
    struct stat info {};
    return exists(path, info) && S_ISDIR(info.st_mode);
}

bool is_file(const std::string& path) {
    struct stat info {};
    return exists(path, info) && S_ISREG(info.st_mode);
}

std::string real(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return "";
    std::string out = resolved;
    std::free(resolved);
    return out;
}

std::string dir_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

void add_unique(std::vector<std::string>& list, const std::string& item) {
    if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) parts.push_back(part);
    return parts;
}

// The absolute directories of PATH: a relative one names no place in the box.
std::vector<std::string> search_path() {
    std::vector<std::string> dirs;
    for (const std::string& dir : search_path_dirs())
        if (dir[0] == '/') dirs.push_back(dir);
    return dirs;
}

// The homes a tool's tree may lie in: /root, $HOME, those of /etc/passwd
// (uid 1000 and up) and every directory of /home.
std::vector<std::string> homes() {
    std::vector<std::string> list = {"/root"};
    if (const char* home = std::getenv("HOME")) add_unique(list, real(home));
    std::ifstream passwd("/etc/passwd");
    std::string line;
    while (std::getline(passwd, line)) {
        const std::vector<std::string> fields = split(line, ':');
        if (fields.size() < 6) continue;
        if (std::strtol(fields[2].c_str(), nullptr, 10) >= 1000 && fields[5].size() > 1)
            add_unique(list, real(fields[5]));
    }
    if (DIR* dir = opendir("/home")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') add_unique(list, real(std::string("/home/") + entry->d_name));
        closedir(dir);
    }
    list.erase(std::remove(list.begin(), list.end(), std::string("/")), list.end());
    // The longest first, so that a home inside another counts as its own.
    std::sort(list.begin(), list.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return list;
}

// Whether the box shows path anyway: the system directories (or their links,
// /bin for /usr/bin), its own /dev and /proc.
bool shown_anyway(const ViewPlan& plan, const std::string& path) {
    // The box has a /dev and a /proc of its own (an argument naming /dev/stdin shows no host device).
    if (path == "/" || path_under(path, "/dev") || path_under(path, "/proc")) return true;
    for (const std::string& dir : plan.system)
        if (path_under(path, dir)) return true;
    for (const auto& link : plan.links)
        if (path_under(path, link.first)) return true;
    return false;
}

// The top directory of the tree path lies in when it lies outside the
// system directories: the first directory below a home, else the second
// level (/opt/conda for /opt/conda/bin/python); "" when path is shown anyway.
std::string tree_top(const ViewPlan& plan, const std::string& path,
                     const std::vector<std::string>& home_dirs) {
    if (shown_anyway(plan, path)) return "";
    if (path_under(path, "/tmp")) return "";
    for (const std::string& home : home_dirs) {
        if (path == home || !path_under(path, home)) continue;
        const std::size_t end = path.find('/', home.size() + 1);
        return path.substr(0, end);
    }
    const std::size_t second = path.find('/', 1);
    if (second == std::string::npos) return "";
    const std::size_t end = path.find('/', second + 1);
    return end == std::string::npos ? dir_of(path) : path.substr(0, end);
}

// The interpreter a #! file names ("/usr/bin/env NAME": NAME found on PATH); "" for none.
std::string interpreter_of(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char head[256] = {};
    file.read(head, sizeof head - 1);
    const std::string text(head, static_cast<std::size_t>(file.gcount()));
    if (text.rfind("#!", 0) != 0) return "";
    std::stringstream line(
        text.substr(2, text.find('\n') == std::string::npos ? std::string::npos : text.find('\n') - 2));
    std::string interpreter, argument;
    line >> interpreter >> argument;
    if (interpreter.empty() || interpreter[0] != '/') return "";
    if (interpreter.substr(interpreter.rfind('/') + 1) != "env" || argument.empty() || argument[0] == '-' ||
        argument.find('/') != std::string::npos)
        return interpreter;
    for (const std::string& dir : search_path()) {
        const std::string candidate = dir + "/" + argument;
        if (is_executable_file(candidate)) return candidate;
    }
    return interpreter;
}

bool on_search_path(const std::string& dir, const std::vector<std::string>& path_dirs) {
    return std::any_of(path_dirs.begin(), path_dirs.end(),
                       [&dir](const std::string& d) { return d == dir || real(d) == dir; });
}

// A program or interpreter: its real directory, and its tree when it is a
// tool (found on PATH, or an interpreter) outside the system directories.
void add_program(ViewPlan& plan, const std::string& path, bool tool, int depth,
                 const std::vector<std::string>& home_dirs, const std::vector<std::string>& path_dirs) {
    const std::string resolved = real(path);
    if (resolved.empty()) return;
    add_unique(plan.visible, resolved);
    add_unique(plan.visible, dir_of(resolved));
    if (tool || on_search_path(dir_of(path), path_dirs)) {
        add_unique(plan.visible, tree_top(plan, path, home_dirs));
        add_unique(plan.visible, tree_top(plan, resolved, home_dirs));
    }
    const std::string interpreter = depth < INTERPRETER_DEPTH ? interpreter_of(resolved) : "";
    if (!interpreter.empty()) add_program(plan, interpreter, true, depth + 1, home_dirs, path_dirs);
}

void plan_system(ViewPlan& plan) {
    std::vector<std::string> tops(std::begin(SYSTEM_DIRS), std::end(SYSTEM_DIRS));
    if (DIR* root = opendir("/")) {
        while (const dirent* entry = readdir(root))
            if (std::strncmp(entry->d_name, "lib", 3) == 0) tops.push_back(std::string("/") + entry->d_name);
        closedir(root);
    }
    std::sort(tops.begin(), tops.end());
    for (const std::string& top : tops) {
        struct stat info {};
        if (lstat(top.c_str(), &info) != 0) continue;
        if (S_ISLNK(info.st_mode)) {
            char target[4096];
            const ssize_t size = readlink(top.c_str(), target, sizeof target - 1);
            if (size > 0) plan.links.push_back({top, std::string(target, static_cast<std::size_t>(size))});
        } else if (S_ISDIR(info.st_mode)) {
            plan.system.push_back(top);
        }
    }
}

// Root only: the program runs as another user, so each directory on the way
// to a visible path that it may not enter (a mode 700 one of root's) becomes
// one that holds only what is visible.
void plan_private_dirs(ViewPlan& plan) {
    for (const std::string& path : plan.visible) {
        for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
            const std::string dir = path.substr(0, end);
            const mode_t needed = dir == path ? S_IXOTH | S_IROTH : S_IXOTH;
            struct stat info {};
            if (exists(dir, info) && S_ISDIR(info.st_mode) && (info.st_mode & needed) != needed)
                add_unique(plan.private_dirs, dir);
            if (end == std::string::npos) break;
        }
    }
}

void plan_hidden(ViewPlan& plan, const std::vector<std::string>& hidden_paths,
                 const std::vector<std::string>& path_dirs) {
    const std::string exe = real("/proc/self/exe");
    const std::string exe_dir = exe.empty() ? "" : dir_of(exe);
    // The judge's build directory holds other copies of the reference.
    if (!exe_dir.empty() && is_file(exe_dir + "/CMakeCache.txt") &&
        std::none_of(plan.visible.begin(), plan.visible.end(),
                     [&exe_dir](const std::string& v) { return path_under(v, exe_dir); }))
        add_unique(plan.hidden_dirs, exe_dir);
    std::vector<std::string> dirs = path_dirs;
    dirs.push_back(exe_dir);
    std::vector<std::string> files = {exe};
    for (const std::string& d : dirs)
        for (const char* name : OWN_PROGRAMS) files.push_back(d + "/" + name);
    for (const std::string& path : hidden_paths) {
        const std::string resolved = real(path);
        if (is_dir(resolved))
            add_unique(plan.hidden_dirs, resolved);
        else
            files.push_back(path);
    }
    for (const std::string& file : files) {
        const std::string resolved = real(file);
        if (resolved.empty() || !is_file(resolved)) continue;
        // PROGRAM may be factref itself.
        if (std::find(plan.visible.begin(), plan.visible.end(), resolved) != plan.visible.end()) continue;
        add_unique(plan.hidden_files, resolved);
    }
}

}  // namespace

bool path_under(const std::string& path, const std::string& dir) {
    return dir == "/" || path == dir ||
           (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

bool plan_view(const std::vector<std::string>& hidden_paths, const std::vector<std::string>& visible_paths,
               ViewPlan& plan, std::string& error) {
    plan = ViewPlan{};
    plan.caller_root = caller_is_root();
    plan_system(plan);
    const std::vector<std::string> home_dirs = homes();
    const std::vector<std::string> path_dirs = search_path();
    for (const std::string& path : visible_paths) {
        struct stat info {};
        const std::string resolved = real(path);
        if (resolved.empty() || !exists(resolved, info)) {
            error = "cannot make " + path + " visible in the sandbox: " + std::strerror(errno);
            return false;
        }
        if (S_ISREG(info.st_mode) && access(resolved.c_str(), X_OK) == 0) {
            add_program(plan, path, false, 0, home_dirs, path_dirs);
            continue;
        }
        add_unique(plan.visible, resolved);
        // A tool directory on PATH (grading's python3): its whole tree.
        if (S_ISDIR(info.st_mode) && on_search_path(resolved, path_dirs))
            add_unique(plan.visible, tree_top(plan, resolved, home_dirs));
    }
    // Those the system directories show anyway go; parents before children.
    plan.visible.erase(std::remove_if(plan.visible.begin(), plan.visible.end(),
                                      [&plan](const std::string& v) { return shown_anyway(plan, v); }),
                       plan.visible.end());
    std::sort(plan.visible.begin(), plan.visible.end());
    if (plan.caller_root) plan_private_dirs(plan);
    std::sort(plan.private_dirs.begin(), plan.private_dirs.end());
    plan_hidden(plan, hidden_paths, path_dirs);
    const char* path_env = std::getenv("PATH");
    plan.environment = {
        "PATH=" + std::string(path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin"), "LANG=C",
        std::string("HOME=") + SANDBOX_SCRATCH_DIR, std::string("TMPDIR=") + SANDBOX_SCRATCH_DIR};
    return true;
}
