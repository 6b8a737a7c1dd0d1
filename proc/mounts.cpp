// The file system view of a sandbox: planned by the caller, built by init.
//
// Order inside: the host's mounts become private and read-only (recursively,
// nosuid); a fresh /proc; empty tmpfs over the homes, /run and the build
// directory; a minimal /dev; private /tmp, /dev/shm and scratch; the visible
// paths bound back read-only; then the hidden paths and the factref
// executables masked on top, also inside visible ones; the masks read-only.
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

#include "proc/internal.hpp"
#include "proc/sandbox.hpp"

namespace {

// Follows symbolic links, and leaves stat's errno for plan_view to put into its message.
bool exists(const std::string& path, struct stat& info) { return stat(path.c_str(), &info) == 0; }

bool is_dir(const std::string& path) {
    struct stat info {};
    return exists(path, info) && S_ISDIR(info.st_mode);
}

bool is_file(const std::string& path) {
    struct stat info {};
    return exists(path, info) && S_ISREG(info.st_mode);
}

// An absolute path with "." and ".." and repeated slashes taken out, lexically.
std::string absolute(const std::string& path) {
    std::string whole = path;
    // A relative path is taken from the working directory: with /w as that directory, "a/../b//c"
    // becomes "/w/b/c".
    if (whole.empty() || whole[0] != '/') {
        char cwd[4096];
        whole = std::string(getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/") + "/" + path;
    }
    std::vector<std::string> parts;
    std::stringstream stream(whole);
    std::string part;
    while (std::getline(stream, part, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // At the root ".." has nothing to take away, so "/../a" is "/a", as in the kernel's
            // own lookup.
            if (!parts.empty()) parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// The path with its links resolved, or "" when it cannot be resolved; realpath allocates the
// buffer, so it is freed here.
std::string real(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return "";
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// "/a/b" gives "/a"; "/a", and a name without a slash, give "/", which ends the recursion of
// make_mount_point.
std::string dir_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// The test for the slash after dir keeps "/home2" from counting as a path under "/home".
bool under(const std::string& path, const std::string& dir) {
    return dir == "/" || path == dir ||
           (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

// Home directories of the people in /etc/passwd (uid 1000 and up).
void passwd_homes(std::vector<std::string>& homes) {
    std::ifstream passwd("/etc/passwd");
    std::string line;
    while (std::getline(passwd, line)) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, ':')) fields.push_back(field);
        // The home directory is the sixth field, index 5; shorter lines are skipped. A home of "/"
        // fails the size test below.
        if (fields.size() < 6) continue;
        const long uid = std::strtol(fields[2].c_str(), nullptr, 10);
        if (uid >= 1000 && uid != SANDBOX_HOST_ID && fields[5].size() > 1) homes.push_back(fields[5]);
    }
}

// plan_view looks for these names beside the running executable and in the directories of PATH,
// and hides those it finds.
const char* const OWN_PROGRAMS[] = {"factref", "factref-judge", "generate", "factref-osx", "factref-osx-m1"};

void add_unique(std::vector<std::string>& list, const std::string& item) {
    if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

}  // namespace

// Runs in the caller before the fork and mounts nothing: it only fills plan, which build_view
// carries out. A visible path that does not exist is an error; a hidden one that does not exist is
// dropped.
bool plan_view(const std::vector<std::string>& hidden_paths, const std::vector<std::string>& visible_paths,
               ViewPlan& plan, std::string& error) {
    for (const std::string& path : visible_paths) {
        const std::string whole = absolute(path);
        struct stat info {};
        if (!exists(whole, info)) {
            error = "cannot make " + path + " visible in the sandbox: " + std::strerror(errno);
            return false;
        }
        // The path is kept as named, with its links unresolved, so that the program finds it under
        // the name the caller gave.
        add_unique(plan.visible, whole);
    }
    std::vector<std::string> visible_real;
    for (const std::string& path : plan.visible) visible_real.push_back(real(path));
    if (caller_is_root()) {
        // The program runs as another user: each directory it may not enter on
        // the way (a mode 700 one of root's) becomes one holding only what is visible.
        for (const std::string& path : plan.visible) {
            // Walks the path from the top: "/root/work/a" tests "/root", "/root/work" and then,
            // when no slash is left and end is npos, the whole path.
            for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
                const std::string dir = path.substr(0, end);
                // To pass through a directory others need only its search bit; the visible path
                // itself must also be readable to be listed.
                const mode_t needed = dir == path ? S_IXOTH | S_IROTH : S_IXOTH;
                struct stat info {};
                if (exists(dir, info) && S_ISDIR(info.st_mode) && (info.st_mode & needed) != needed)
                    add_unique(plan.private_dirs, dir);
                if (end == std::string::npos) break;
            }
        }
        // A directory's path is shorter than those of the directories inside it, so the outer
        // tmpfs is mounted first. The other way round it would cover the inner one.
        std::sort(plan.private_dirs.begin(), plan.private_dirs.end(),
                  [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    }

    std::vector<std::string> homes = {"/home", "/root"};
    if (const char* home = std::getenv("HOME")) homes.push_back(home);
    passwd_homes(homes);
    homes.push_back("/run");  // the sockets of the host's services
    const std::string exe = real("/proc/self/exe");
    const std::string exe_dir = exe.empty() ? "" : dir_of(exe);
    // A CMakeCache.txt beside the executable marks a build directory, which is then masked as a
    // whole.
    if (!exe_dir.empty() && is_file(exe_dir + "/CMakeCache.txt")) homes.push_back(exe_dir);
    for (const std::string& home : homes) {
        const std::string whole = absolute(home);
        // /tmp and /dev/shm are the sandbox's own anyway (a HOME of /tmp, say).
        if (whole != "/" && is_dir(whole) && !under(whole, "/tmp") && !under(whole, "/dev"))
            add_unique(plan.masked_dirs, whole);
    }
    // Sorting puts "/home" before "/home/ann", so build_view mounts the outer mask first and then
    // finds the inner directory gone.
    std::sort(plan.masked_dirs.begin(), plan.masked_dirs.end());

    std::vector<std::string> dirs = {exe_dir};
    const char* path_env = std::getenv("PATH");
    const std::string search = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
    std::stringstream stream(search);
    std::string dir;
    while (std::getline(stream, dir, ':'))
        if (!dir.empty() && dir[0] == '/') dirs.push_back(dir);
    std::vector<std::string> files = {exe};
    for (const std::string& d : dirs)
        for (const char* name : OWN_PROGRAMS) files.push_back(d + "/" + name);
    // What is not a directory joins files, where the loop below keeps it only if it is a regular
    // file.
    for (const std::string& path : hidden_paths) {
        const std::string whole = absolute(path);
        if (is_dir(whole))
            add_unique(plan.hidden_dirs, whole);
        else
            files.push_back(whole);
    }
    for (const std::string& file : files) {
        if (file.empty() || !is_file(file)) continue;
        // Both sides are compared with links resolved, so a visible program is recognized through
        // a link in PATH too.
        const std::string resolved = real(file);
        // PROGRAM may be factref itself.
        if (std::find(visible_real.begin(), visible_real.end(), resolved) != visible_real.end()) continue;
        add_unique(plan.hidden_files, absolute(file));
    }
    // The whole environment of init, which run_launcher installs; the caller's other variables do
    // not get in.
    plan.environment = {"PATH=" + search, "LANG=C", std::string("HOME=") + SANDBOX_SCRATCH_DIR,
                        std::string("TMPDIR=") + SANDBOX_SCRATCH_DIR};
    return true;
}

#if defined(__linux__)
#include <dirent.h>
#include <linux/mount.h>
#include <linux/openat2.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>

namespace {

// The device nodes of the sandbox's /dev.
const char* const DEVICES[] = {"null", "zero", "full", "random", "urandom", "tty"};
// These tmpfs hold little more than mount points, so one megabyte and 4096 inodes bound them.
constexpr const char* MASK_OPTIONS = "size=1m,nr_inodes=4096,mode=0755";
constexpr unsigned long TMPFS_FLAGS = MS_NOSUID | MS_NODEV;

// inodes and blocks are the baseline refresh_scratch takes after mounting. A fresh tmpfs already
// uses an inode for its root, so inodes of 0 means that it has not been mounted yet.
struct Scratch {
    const char* path;
    const char* mode;
    bool owned;                                 // by the program's uid
    unsigned long long inodes = 0, blocks = 0;  // in use when fresh
};
Scratch g_scratch[] = {
    {SANDBOX_SCRATCH_DIR, "0700", true}, {"/tmp", "1777", false}, {"/dev/shm", "1777", false}};

// Descriptors (O_PATH) opened before any mask: the sources of the binds.
std::vector<int> g_visible_fds;
// In the order of DEVICES. Entry 0, null, is also what bind_and_hide lays over hidden files, so
// null must stay first there.
int g_dev_fds[sizeof DEVICES / sizeof DEVICES[0]];

// Reads errno, so it has to be called before anything else can change it.
std::string failed(const std::string& what, const std::string& path) {
    return "cannot " + what + " " + path + " in the sandbox: " + std::strerror(errno);
}

// This link leads to the opened file itself, so a bind from it works even after a mask covers the
// file's path.
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Only attr_set is filled in, so attributes are added and none is cleared. With recursive the
// mounts below path change too. Returns -1 with errno on failure.
int set_attributes(const std::string& path, bool recursive, unsigned long long set) {
    struct mount_attr attr {};
    attr.attr_set = set;
    return static_cast<int>(
        syscall(SYS_mount_setattr, AT_FDCWD, path.c_str(), recursive ? AT_RECURSIVE : 0, &attr, sizeof attr));
}

bool mount_tmpfs(const std::string& path, const std::string& options, unsigned long flags,
                 std::string& error) {
    if (mount("tmpfs", path.c_str(), "tmpfs", TMPFS_FLAGS | flags, options.c_str()) == 0) return true;
    error = failed("mount a tmpfs on", path);
    return false;
}

// Makes path (and the directories above it) where a mount will go.
bool make_mount_point(const std::string& path, bool directory) {
    struct stat info {};
    // Whatever is there will do; its kind is not checked.
    if (lstat(path.c_str(), &info) == 0) return true;
    // On a fresh mask over /home, "/home/ann/x" first needs "/home/ann", so the parents are made
    // from the top down.
    if (path != "/" && !make_mount_point(dir_of(path), true)) return false;
    if (directory) return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
    // A file or a device can only be bound onto something that is not a directory, so an empty
    // file serves as the target.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// Device and inode together identify a file. If path still leads to the opened one, no mask covers
// it and bind_and_hide need not bind it.
bool same_file(int fd, const std::string& path) {
    struct stat a {
    }, b{};
    return fstat(fd, &a) == 0 && stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The visible paths bound back, and the hidden ones masked on top, for the
// paths under `within` ("/": all).
// Whether path lies under `within`; "/" leaves out what the scratch mounts hold.
bool applies(const std::string& path, const std::string& within) {
    // Paths under /tmp and /dev/shm are left to refresh_scratch, which calls bind_and_hide for
    // them after each new mount there.
    if (within == "/") return !under(path, "/tmp") && !under(path, "/dev/shm");
    return under(path, within);
}

// Runs once for "/" and again for a remounted /tmp or /dev/shm, whose new tmpfs has lost the binds
// and masks of the old one.
bool bind_and_hide(const ViewPlan& plan, const std::string& within, std::string& error) {
    // These come first and stay writable for now, because the visible paths below need mount
    // points made inside them.
    for (const std::string& path : plan.private_dirs) {
        if (!applies(path, within)) continue;
        if (!make_mount_point(path, true)) {
            error = failed("make a mount point for", path);
            return false;
        }
        if (!mount_tmpfs(path, MASK_OPTIONS, 0, error)) return false;
    }
    for (std::size_t i = 0; i < plan.visible.size(); ++i) {
        const std::string& path = plan.visible[i];
        if (!applies(path, within) || same_file(g_visible_fds[i], path) ||
            std::find(plan.private_dirs.begin(), plan.private_dirs.end(), path) != plan.private_dirs.end())
            continue;
        struct stat info {};
        // The opened descriptor tells whether a directory or a file is needed, since the path
        // itself may be gone under a mask.
        fstat(g_visible_fds[i], &info);
        if (!make_mount_point(path, S_ISDIR(info.st_mode))) {
            error = failed("make a mount point for", path);
            return false;
        }
        // A bind takes no new read-only flag when it is made, so the attributes are set in a
        // second step, recursively because MS_REC brings the mounts below along.
        if (mount(fd_path(g_visible_fds[i]).c_str(), path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
            set_attributes(path, true, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID) != 0) {
            error = failed("bind", path);
            return false;
        }
    }
    // The mount points inside are made by now. Not recursive: the visible binds below have their
    // own attributes.
    for (const std::string& dir : plan.private_dirs)
        if (applies(dir, within) && set_attributes(dir, false, MOUNT_ATTR_RDONLY) != 0) {
            error = failed("make read-only", dir);
            return false;
        }
    for (const std::string& path : plan.hidden_dirs) {
        if (!applies(path, within) || !is_dir(path)) continue;
        // Read-only from the start, as nothing has to be made inside.
        if (!mount_tmpfs(path, MASK_OPTIONS, MS_RDONLY, error)) return false;
    }
    for (const std::string& path : plan.hidden_files) {
        // This also skips a second name of a file already hidden: through it the null device is
        // seen, not a regular file.
        if (!applies(path, within) || !is_file(path)) continue;  // gone under a mask
        if (mount(fd_path(g_dev_fds[0]).c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            error = failed("hide", path);
            return false;
        }
    }
    return true;
}

// A user namespace may not create device nodes, so the host's nodes, opened by build_view
// beforehand, are bound onto empty files.
bool build_dev(std::string& error) {
    if (!mount_tmpfs("/dev", MASK_OPTIONS, 0, error)) return false;
    for (std::size_t i = 0; i < sizeof DEVICES / sizeof DEVICES[0]; ++i) {
        const std::string path = std::string("/dev/") + DEVICES[i];
        if (!make_mount_point(path, false) ||
            mount(fd_path(g_dev_fds[i]).c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            error = failed("make", path);
            return false;
        }
    }
    // Through /proc/self the links lead to the descriptors of whichever process opens them.
    const char* const links[][2] = {
        {"/proc/self/fd", "/dev/fd"},
        {"/proc/self/fd/0", "/dev/stdin"},
        {"/proc/self/fd/1", "/dev/stdout"},
        {"/proc/self/fd/2", "/dev/stderr"},
    };
    for (const auto& link : links) {
        if (symlink(link[0], link[1]) != 0) {
            error = failed("make", link[1]);
            return false;
        }
    }
    // Only the directory is made here; refresh_scratch mounts the tmpfs on it and so must run
    // after this.
    if (mkdir("/dev/shm", 0755) != 0) {
        error = failed("make", "/dev/shm");
        return false;
    }
    return true;
}

std::string tmpfs_options(const Scratch& scratch) {
    std::string options =
        "size=" + std::to_string(SANDBOX_TMPFS_BYTES) + ",nr_inodes=16384,mode=" + scratch.mode;
    // With mode 0700 the program could not enter a scratch owned by another uid.
    if (scratch.owned)
        options += ",uid=" + std::to_string(SANDBOX_INSIDE_ID) + ",gid=" + std::to_string(SANDBOX_INSIDE_ID);
    return options;
}

// In use is the total less the free: 16384 inodes with 16380 free give 4. On failure the outputs
// are left unchanged.
bool in_use(const Scratch& scratch, unsigned long long& inodes, unsigned long long& blocks) {
    struct statvfs info {};
    if (statvfs(scratch.path, &info) != 0) return false;
    inodes = info.f_files - info.f_ffree;
    blocks = info.f_blocks - info.f_bfree;
    return true;
}

}  // namespace

// Called once by init, in its own mount namespace. A failure leaves the view half built, and
// run_launcher then ends init.
bool build_view(const ViewPlan& plan, std::string& error) {
    // Must come first: with shared propagation, the mounts made below could spread to other mount
    // namespaces.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = failed("make private", "/");
        return false;
    }
    for (const std::string& path : plan.visible) {
        // O_PATH gives a handle for the later bind without opening the contents. The descriptors
        // are in the order of plan.visible, as bind_and_hide pairs them by index.
        const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            error = failed("open", path);
            return false;
        }
        g_visible_fds.push_back(fd);
    }
    for (std::size_t i = 0; i < sizeof DEVICES / sizeof DEVICES[0]; ++i) {
        const std::string path = std::string("/dev/") + DEVICES[i];
        if ((g_dev_fds[i] = open(path.c_str(), O_PATH | O_CLOEXEC)) < 0) {
            error = failed("open", path);
            return false;
        }
    }
    // Mounted from the new PID namespace, so it lists only that namespace's processes, the ones
    // add_all_processes samples.
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        error = failed("mount", "/proc");
        return false;
    }
    // Comes before the tmpfs mounts, which therefore stay writable while mount points are made in
    // them; the new /proc becomes read-only here as well.
    if (set_attributes("/", true, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID) != 0) {
        error = failed("make read-only", "/");
        return false;
    }
    for (const std::string& dir : plan.masked_dirs) {
        if (!is_dir(dir)) continue;  // under an earlier mask
        if (!mount_tmpfs(dir, MASK_OPTIONS, 0, error)) return false;
    }
    if (!is_dir("/run") && !mount_tmpfs("/run", MASK_OPTIONS, 0, error)) return false;
    if (!make_mount_point(SANDBOX_SCRATCH_DIR, true)) {
        error = failed("make", SANDBOX_SCRATCH_DIR);
        return false;
    }
    // The order matters: build_dev makes the /dev/shm that refresh_scratch mounts on, and the
    // binds come last so that no later mount covers them.
    if (!build_dev(error) || !refresh_scratch(plan, false, error) || !bind_and_hide(plan, "/", error))
        return false;
    std::vector<std::string> masks = plan.masked_dirs;
    masks.push_back("/run");
    masks.push_back("/dev");
    for (const std::string& dir : masks) {
        // A directory skipped above under an earlier mask is missing (ENOENT) or, if a bind needed
        // it again, is a plain directory and no mount (EINVAL); neither is an error.
        if (set_attributes(dir, false, MOUNT_ATTR_RDONLY) != 0 && errno != ENOENT && errno != EINVAL) {
            error = failed("make read-only", dir);
            return false;
        }
    }
    static const char host[] = "sandbox";
    sethostname(host, sizeof host - 1);
    // The inherited working directory may lie under a mask and would still lead to the files below
    // it.
    if (chdir("/") != 0) {
        error = failed("enter", "/");
        return false;
    }
    return true;
}

// Replaces the tmpfs instead of deleting files. With only_written, a mount whose use equals its
// baseline is kept, which saves the remount.
bool refresh_scratch(const ViewPlan& plan, bool only_written, std::string& error) {
    for (Scratch& scratch : g_scratch) {
        unsigned long long inodes = 0, blocks = 0;
        // statvfs also succeeds on what lay at the path before the first mount, so the stored
        // baseline has to tell whether there is a tmpfs to take off.
        const bool mounted = in_use(scratch, inodes, blocks) && scratch.inodes != 0;
        if (only_written && mounted && inodes == scratch.inodes && blocks == scratch.blocks) continue;
        // Detaching works even while the mount is busy, and takes the binds and masks mounted
        // inside it along.
        if (mounted && umount2(scratch.path, MNT_DETACH) != 0) {
            error = failed("empty", scratch.path);
            return false;
        }
        if (!mount_tmpfs(scratch.path, tmpfs_options(scratch), 0, error)) return false;
        if (std::strcmp(scratch.path, SANDBOX_SCRATCH_DIR) != 0 && !bind_and_hide(plan, scratch.path, error))
            return false;
        // Taken after bind_and_hide, because the mount points made there use inodes and would
        // otherwise look like the program's writing.
        in_use(scratch, scratch.inodes, scratch.blocks);
    }
    return true;
}

bool scratch_full() {
    for (const Scratch& scratch : g_scratch) {
        struct statvfs info {};
        // A tmpfs is full without free blocks or without free inodes, so a flood of empty files
        // counts too. One full mount is enough.
        if (statvfs(scratch.path, &info) == 0 && (info.f_bavail == 0 || info.f_favail == 0)) return true;
    }
    return false;
}

bool seed_scratch(const std::vector<SeedFile>& seed, std::string& error) {
    // A directory must come before its contents; read_seed lists them in that order.
    for (const SeedFile& file : seed) {
        const std::string path = std::string(SANDBOX_SCRATCH_DIR) + "/" + file.path;
        // A path that absolute would change is refused: "a/../b", "a//b" and "./a" all come out
        // different.
        if (file.path.empty() || file.path[0] == '/' || absolute(path) != path) {
            error = "cannot copy " + file.path + " into the scratch: not a plain relative path";
            return false;
        }
        bool ok;
        if (S_ISDIR(file.mode)) {
            ok = mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
        } else {
            // O_NOFOLLOW refuses a link as the last part of the path, and the mask 0777 drops the
            // set-user-ID, set-group-ID and sticky bits.
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                                static_cast<mode_t>(file.mode & 0777));
            ok = fd >= 0 && write_all(fd, file.bytes.data(), file.bytes.size());
            if (fd >= 0) close(fd);
        }
        // init creates the entry under its own uid, so it is handed to the program's, which could
        // not change it otherwise.
        if (!ok || lchown(path.c_str(), SANDBOX_INSIDE_ID, SANDBOX_INSIDE_ID) != 0) {
            error = "cannot copy " + file.path + " into the scratch: " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

namespace {

// The one executable regular file at the top of the scratch, not among skip.
bool single_executable(std::string& name, std::string& error) {
    DIR* dir = opendir(SANDBOX_SCRATCH_DIR);
    if (dir == nullptr) return false;
    int found = 0;
    while (const dirent* entry = readdir(dir)) {
        struct stat info {};
        const std::string path = std::string(SANDBOX_SCRATCH_DIR) + "/" + entry->d_name;
        // lstat does not follow links, so a link to an executable does not count; one execute bit
        // of the three is enough.
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0) continue;
        name = entry->d_name;
        ++found;
    }
    closedir(dir);
    // name holds the last match, which callers may use only when it was the single one.
    if (found != 1) error = "the run left " + std::to_string(found) + " executable files, not one";
    return found == 1;
}

}  // namespace

// wanted is a path relative to the scratch, or "*" for its single executable. The contents are
// appended to bytes, which is not cleared first.
bool collect_from_scratch(const std::string& wanted, std::string& bytes, std::string& error) {
    std::string name = wanted;
    if (name == "*" && !single_executable(name, error)) return false;
    struct open_how how {};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
    // The program wrote these files, so the kernel is told to refuse a path that leaves the
    // scratch or passes through a link.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int dir = open(SANDBOX_SCRATCH_DIR, O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int fd = dir < 0 ? -1 : static_cast<int>(syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how));
    if (dir >= 0) close(dir);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "cannot collect " + name + ": " + (fd < 0 ? std::strerror(errno) : "not a regular file");
        if (fd >= 0) close(fd);
        return false;
    }
    char block[1 << 16];
    ssize_t got;
    // A sparse file can be longer than the tmpfs is large, so reading stops once the bound is
    // passed, by at most one block of 65536 bytes.
    while ((got = read(fd, block, sizeof block)) > 0 && bytes.size() <= SANDBOX_TMPFS_BYTES)
        bytes.append(block, static_cast<std::size_t>(got));
    close(fd);
    return true;
}

#else

bool build_view(const ViewPlan&, std::string& error) {
    error = "not Linux";
    return false;
}
// There is nothing to empty here, so this succeeds.
bool refresh_scratch(const ViewPlan&, bool, std::string&) { return true; }
bool scratch_full() { return false; }
bool seed_scratch(const std::vector<SeedFile>& seed, std::string& error) {
    // A run without seed files needs no scratch and may go on.
    if (seed.empty()) return true;
    error = "no scratch directory without a sandbox";
    return false;
}
bool collect_from_scratch(const std::string&, std::string&, std::string& error) {
    error = "no scratch directory without a sandbox";
    return false;
}

#endif
