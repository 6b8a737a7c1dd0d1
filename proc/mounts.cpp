// How init mounts the plan of view_plan.cpp: a new root on a tmpfs, into
// which it pivots.
//
// Every source is opened first, by descriptor and without following a
// symbolic link anywhere on its path (openat2 RESOLVE_NO_SYMLINKS), so a path
// that is or becomes a link into a hidden place shows nothing. Then, on the
// new root: the system directories and the visible directories, each as a
// read-only overlay of its own (so that a file lock or inotify watch on a
// shared file is the box's alone; a plain read-only bind where overlayfs is
// refused), visible files bound read-only; the symbolic links of the host's
// top (/bin -> usr/bin); a minimal /dev; a fresh /proc; the scratch mounts
// (scratch.cpp); the hidden paths masked on top; everything nosuid and nodev,
// the root read-only. Mount points are made and opened below the new root
// without following links either.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "proc/internal.hpp"
#include "proc/sandbox.hpp"

#if defined(__linux__)
#include <linux/mount.h>
#include <linux/openat2.h>
#include <sys/mount.h>
#include <sys/syscall.h>

namespace {

// Where init builds the new root before pivoting into it (the host's /tmp,
// covered in init's own mount namespace only).
constexpr const char* NEW_ROOT = "/tmp";
// An empty directory of the new root: the second, empty layer of each overlay; removed afterwards.
constexpr const char* EMPTY_LAYER = "/.empty-layer";
// The device nodes of the sandbox's /dev.
const char* const DEVICES[] = {"null", "zero", "full", "random", "urandom"};
constexpr const char* SMALL_TMPFS = "size=1m,nr_inodes=4096,mode=0755";

// Descriptors (O_PATH) opened before anything is mounted: the sources.
std::vector<int> g_system_fds;
std::vector<int> g_visible_fds;
int g_dev_fds[sizeof DEVICES / sizeof DEVICES[0]];
int g_root_fd = -1;  // the new root while it is built
bool g_unsupported = false;

// Reads errno, so it has to be called before anything else can change it.
std::string failed(const std::string& what, const std::string& path) {
    return "cannot " + what + " " + path + " in the sandbox: " + std::strerror(errno);
}

// This link leads to the opened file itself, so a bind from it works even after a mask covers the
// file's path.
std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// path, absolute, opened as O_PATH without following any symbolic link on the way.
int open_no_symlinks(int dir, const std::string& path) {
    struct open_how how {};
    how.flags = O_PATH | O_CLOEXEC | O_NOFOLLOW;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (dir == AT_FDCWD ? 0 : RESOLVE_BENEATH);
    const std::string name = dir == AT_FDCWD ? path : path.substr(1);
    return static_cast<int>(syscall(SYS_openat2, dir, name.empty() ? "." : name.c_str(), &how, sizeof how));
}

bool is_in_new_root(const std::string& path, mode_t type) {
    const int fd = open_no_symlinks(g_root_fd, path);
    struct stat info {};
    const bool found = fd >= 0 && fstat(fd, &info) == 0 && (info.st_mode & S_IFMT) == type;
    if (fd >= 0) close(fd);
    return found;
}

}  // namespace

int set_mount_attributes(const std::string& path, bool recursive, unsigned long long set,
                         unsigned long long clear) {
    struct mount_attr attr {};
    attr.attr_set = set;
    attr.attr_clr = clear;
    if (syscall(SYS_mount_setattr, AT_FDCWD, path.c_str(), recursive ? AT_RECURSIVE : 0, &attr,
                sizeof attr) == 0)
        return 0;
    if (errno == ENOSYS) g_unsupported = true;
    return errno;
}

bool make_path(const std::string& root, const std::string& path, bool directory) {
    // Each step below root by mkdirat/openat of one name, never through a link.
    int dir = open(root.empty() ? "/" : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t at = 1;
    while (dir >= 0 && at < path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string name = path.substr(at, end - at);
        const bool last = end == path.size();
        if (last && !directory) {
            const int file = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (file >= 0) close(file);
            const bool made = file >= 0 || errno == EEXIST || errno == ETXTBSY || errno == EISDIR;
            close(dir);
            return made;
        }
        if (mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) break;
        const int next = openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        dir = next;
        at = end + 1;
    }
    if (dir < 0) return false;
    close(dir);
    return at >= path.size();
}

bool mount_tmpfs(const std::string& path, const std::string& options, unsigned long flags,
                 std::string& error) {
    if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | flags, options.c_str()) == 0)
        return true;
    error = failed("mount a tmpfs on", path);
    return false;
}

namespace {

// A directory read-only at target: its own overlay, else a bind.
bool attach_dir(int source, const std::string& target, const std::string& shown, std::string& error) {
    const std::string layers = "lowerdir=" + fd_path(source) + ":" + NEW_ROOT + EMPTY_LAYER;
    if (mount("overlay", target.c_str(), "overlay", MS_RDONLY | MS_NOSUID | MS_NODEV, layers.c_str()) == 0)
        return true;
    if (mount(fd_path(source).c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0 &&
        set_mount_attributes(target, true, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV, 0) == 0)
        return true;
    error = failed("show", shown);
    return false;
}

bool attach_file(int source, const std::string& target, const std::string& shown, std::string& error) {
    if (mount(fd_path(source).c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        set_mount_attributes(target, false, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV, 0) == 0)
        return true;
    error = failed("show", shown);
    return false;
}

bool is_private(const ViewPlan& plan, const std::string& path) {
    return std::binary_search(plan.private_dirs.begin(), plan.private_dirs.end(), path);
}

// A directory that only its owner may enter, on the way to a visible path:
// an empty one of the sandbox's own where the visible paths inside it go.
bool make_private_dir(const std::string& root, const std::string& path, std::string& error) {
    const std::string target = root + path;
    if (is_in_new_root(path, S_IFDIR)) {  // inside a shown tree: covered
        if (!mount_tmpfs(target, SMALL_TMPFS, 0, error)) return false;
    } else if (!make_path(root, path, true)) {
        error = failed("make a mount point for", path);
        return false;
    }
    return true;
}

// Whether a visible directory above path shows it already (with no private
// directory between them, which shows only what is bound into it).
bool covered(const ViewPlan& plan, const std::string& path) {
    for (const std::string& above : plan.visible) {
        if (above == path || !path_under(path, above) || is_private(plan, above)) continue;
        const bool private_between =
            std::any_of(plan.private_dirs.begin(), plan.private_dirs.end(), [&](const std::string& dir) {
                return dir != path && path_under(path, dir) && path_under(dir, above);
            });
        if (!private_between) return true;
    }
    return false;
}

bool bind_visible(const ViewPlan& plan, std::size_t i, const std::string& root, std::string& error) {
    const std::string& path = plan.visible[i];
    const int source = g_visible_fds[i];
    struct stat info {};
    if (fstat(source, &info) != 0) {
        error = failed("look at", path);
        return false;
    }
    if (covered(plan, path)) return true;
    if (!make_path(root, path, S_ISDIR(info.st_mode))) {
        error = failed("make a mount point for", path);
        return false;
    }
    const std::string target = root + path;
    return S_ISDIR(info.st_mode) ? attach_dir(source, target, path, error)
                                 : attach_file(source, target, path, error);
}

}  // namespace

bool show_visible_within(const ViewPlan& plan, const std::string& root, const std::string& within,
                         std::string& error) {
    const bool everywhere = within == "/";
    auto applies = [&](const std::string& path) {
        if (!everywhere) return path != within && path_under(path, within);
        return !std::any_of(std::begin(SCRATCH_MOUNTS), std::end(SCRATCH_MOUNTS),
                            [&path](const char* scratch) { return path_under(path, scratch); });
    };
    // Parents before children: private directories and binds in path order.
    std::size_t p = 0;
    for (std::size_t i = 0; i <= plan.visible.size(); ++i) {
        for (; p < plan.private_dirs.size() &&
               (i == plan.visible.size() || plan.private_dirs[p] <= plan.visible[i]);
             ++p)
            if (applies(plan.private_dirs[p]) && !make_private_dir(root, plan.private_dirs[p], error))
                return false;
        if (i == plan.visible.size()) break;
        if (!applies(plan.visible[i]) || is_private(plan, plan.visible[i])) continue;
        if (!bind_visible(plan, i, root, error)) return false;
    }
    for (const std::string& dir : plan.private_dirs)
        if (applies(dir) && everywhere && is_in_new_root(dir, S_IFDIR) &&
            set_mount_attributes(root + dir, false, MOUNT_ATTR_RDONLY, 0) != 0 && errno != EINVAL) {
            error = failed("make read-only", dir);
            return false;
        }
    for (const std::string& dir : plan.hidden_dirs) {
        if (!applies(dir) || !is_in_new_root(dir, S_IFDIR)) continue;
        if (!mount_tmpfs(root + dir, SMALL_TMPFS, MS_RDONLY, error)) return false;
    }
    for (const std::string& file : plan.hidden_files) {
        if (!applies(file) || !is_in_new_root(file, S_IFREG)) continue;
        if (mount(fd_path(g_dev_fds[0]).c_str(), (root + file).c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            set_mount_attributes(root + file, false,
                                 MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC,
                                 0) != 0) {
            error = failed("hide", file);
            return false;
        }
    }
    return true;
}

std::vector<std::string> mounts_within(const ViewPlan& plan, const std::string& within) {
    std::vector<std::string> tops;
    for (const std::string& path : plan.visible) {
        if (!path_under(path, within) || path == within || is_private(plan, path)) continue;
        if (std::any_of(tops.begin(), tops.end(),
                        [&path](const std::string& top) { return path_under(path, top); }))
            continue;
        tops.push_back(path);
    }
    return tops;
}

namespace {

bool open_sources(const ViewPlan& plan, std::string& error) {
    for (const std::string& path : plan.system) {
        const int fd = open_no_symlinks(AT_FDCWD, path);
        if (fd < 0) {
            if (errno == ENOSYS) g_unsupported = true;  // no openat2: a kernel older than 5.6
            error = failed("open", path);
            return false;
        }
        g_system_fds.push_back(fd);
    }
    for (const std::string& path : plan.visible) {
        const int fd = open_no_symlinks(AT_FDCWD, path);
        if (fd < 0) {
            error = failed("open", path);
            return false;
        }
        g_visible_fds.push_back(fd);
    }
    for (std::size_t i = 0; i < sizeof DEVICES / sizeof DEVICES[0]; ++i) {
        const std::string path = std::string("/dev/") + DEVICES[i];
        if ((g_dev_fds[i] = open_no_symlinks(AT_FDCWD, path)) < 0) {
            error = failed("open", path);
            return false;
        }
    }
    return true;
}

bool build_dev(std::string& error) {
    const std::string dev = std::string(NEW_ROOT) + "/dev";
    if (!make_path(NEW_ROOT, "/dev", true) || !mount_tmpfs(dev, SMALL_TMPFS, MS_NOEXEC, error)) {
        if (error.empty()) error = failed("make", "/dev");
        return false;
    }
    for (std::size_t i = 0; i < sizeof DEVICES / sizeof DEVICES[0]; ++i) {
        const std::string path = std::string("/dev/") + DEVICES[i];
        if (!make_path(NEW_ROOT, path, false) ||
            mount(fd_path(g_dev_fds[i]).c_str(), (NEW_ROOT + path).c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            set_mount_attributes(NEW_ROOT + path, false, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NOEXEC, 0) != 0) {
            error = failed("make", path);
            return false;
        }
    }
    const char* const links[][2] = {
        {"/proc/self/fd", "/dev/fd"},
        {"/proc/self/fd/0", "/dev/stdin"},
        {"/proc/self/fd/1", "/dev/stdout"},
        {"/proc/self/fd/2", "/dev/stderr"},
    };
    for (const auto& link : links) {
        if (symlink(link[0], (NEW_ROOT + std::string(link[1])).c_str()) != 0) {
            error = failed("make", link[1]);
            return false;
        }
    }
    if (!make_path(NEW_ROOT, "/dev/shm", true)) {
        error = failed("make", "/dev/shm");
        return false;
    }
    return true;
}

bool show_system(const ViewPlan& plan, std::string& error) {
    if (!make_path(NEW_ROOT, EMPTY_LAYER, true)) {
        error = failed("make", EMPTY_LAYER);
        return false;
    }
    for (std::size_t i = 0; i < plan.system.size(); ++i) {
        if (!make_path(NEW_ROOT, plan.system[i], true) ||
            !attach_dir(g_system_fds[i], NEW_ROOT + plan.system[i], plan.system[i], error)) {
            if (error.empty()) error = failed("make a mount point for", plan.system[i]);
            return false;
        }
    }
    for (const auto& [path, target] : plan.links) {
        if (symlink(target.c_str(), (NEW_ROOT + path).c_str()) != 0) {
            error = failed("make", path);
            return false;
        }
    }
    return true;
}

// Into the new root; the host's root goes.
bool pivot(std::string& error) {
    if (chdir(NEW_ROOT) != 0 || syscall(SYS_pivot_root, ".", ".") != 0 || umount2(".", MNT_DETACH) != 0 ||
        chdir("/") != 0) {
        error = failed("enter", "the new root");
        return false;
    }
    return true;
}

}  // namespace

bool build_view(const ViewPlan& plan, std::string& error, bool& unsupported) {
    g_unsupported = false;
    const bool built = [&] {
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error = failed("make private", "/");
            return false;
        }
        if (!open_sources(plan, error)) return false;
        if (!mount_tmpfs(NEW_ROOT, SMALL_TMPFS, 0, error)) return false;
        g_root_fd = open(NEW_ROOT, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (g_root_fd < 0) {
            error = failed("open", "the new root");
            return false;
        }
        if (!show_system(plan, error) || !build_dev(error)) return false;
        if (!make_path(NEW_ROOT, "/proc", true) ||
            mount("proc", (NEW_ROOT + std::string("/proc")).c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                  nullptr) != 0) {
            error = failed("mount", "/proc");
            return false;
        }
        if (!make_scratch(plan, NEW_ROOT, error) || !show_visible_within(plan, NEW_ROOT, "/", error))
            return false;
        rmdir((NEW_ROOT + std::string(EMPTY_LAYER)).c_str());  // the overlays keep it; nobody sees it
        if (set_mount_attributes(NEW_ROOT + std::string("/dev"), false, MOUNT_ATTR_RDONLY, 0) != 0 ||
            set_mount_attributes(NEW_ROOT, false, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV,
                                 0) != 0) {
            error = failed("make read-only", "/");
            return false;
        }
        close(g_root_fd);
        g_root_fd = -1;
        return pivot(error);
    }();
    unsupported = g_unsupported;
    return built;
}

#else

bool build_view(const ViewPlan&, std::string& error, bool& unsupported) {
    error = "not Linux";
    unsupported = true;
    return false;
}

#endif
