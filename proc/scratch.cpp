// A fresh scratch, /tmp and /dev/shm for every instance: each is a new
// tmpfs after an instance that changed anything of it. "Changed" is seen
// from the tmpfs's use (inodes, blocks) and from its root directory's
// owner, mode, link count, size and timestamps: nothing inside can change
// without one of them (a new name changes the root's times; a changed root
// shows in its own), except files that were there from the start, so a
// seeded scratch is always made again. The directories init makes in /tmp
// for the visible paths under it are init's, which a program of a uid of its
// own (a root caller's box) cannot change, and the visible paths themselves
// are read-only; all three are mounted noatime, so that reading leaves no
// trace either. In an ordinary caller's box the program has init's uid: a
// tmpfs that holds visible paths is then made again after every instance.
// The visible paths under /tmp are carried into a new tmpfs as clones of
// their mounts (open_tree, move_mount). The scratch allows executing only
// for a seeded instance (a build that runs what it compiles); /tmp and
// /dev/shm never do.
//
// The SysV objects and POSIX message queues of an instance go with it too:
// init looks whether it left any (the counts of shmctl, msgctl and semctl
// and the size of /dev/mqueue, a few cheap calls) and then removes each.
// Removing, not a new IPC namespace: namespaces belong to a thread, and the
// programs start from init's filtered thread, which may not make one; a new
// one for every instance would also cost a tenth of a short instance's time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "proc/files.hpp"
#include "proc/internal.hpp"
#include "proc/sandbox.hpp"

#if defined(__linux__)
#include <dirent.h>
#include <linux/mount.h>
#include <linux/openat2.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/statfs.h>
#include <sys/syscall.h>

namespace {

struct Fresh {
    struct stat root {};
    unsigned long long inodes = 0, blocks = 0;
};

struct Scratch {
    const char* path;
    const char* mode;
    bool owned;  // by the program's uid
    Fresh fresh;
    bool carries = false;  // holds visible paths (init's directories on the way to them)
    bool seeded = false;   // the last instance put files into it
    bool looked = false;   // seen holds the reading of look_at_scratch
    bool seen_mounted = false;
    Fresh seen;
    int root_fd = -1;  // the tmpfs's root (O_PATH): looked at without a path lookup
};
Scratch g_scratch[] = {{SCRATCH_MOUNTS[0], "0700", true, {}, false, false, false, false, {}, -1},
                       {SCRATCH_MOUNTS[1], "1777", false, {}, false, false, false, false, {}, -1},
                       {SCRATCH_MOUNTS[2], "1777", false, {}, false, false, false, false, {}, -1}};
bool g_scratch_executable = false;

std::string failed(const std::string& what, const std::string& path) {
    return "cannot " + what + " " + path + " in the sandbox: " + std::strerror(errno);
}

std::string tmpfs_options(const Scratch& scratch) {
    std::string options =
        "size=" + std::to_string(SANDBOX_TMPFS_BYTES) + ",nr_inodes=16384,mode=" + scratch.mode;
    if (scratch.owned)
        options += ",uid=" + std::to_string(SANDBOX_INSIDE_ID) + ",gid=" + std::to_string(SANDBOX_INSIDE_ID);
    return options;
}

// The use of the tmpfs at root_fd and its root directory; full: no block or inode left.
bool read_root(int root_fd, Fresh& state, bool* full = nullptr) {
    struct statfs usage {};
    if (root_fd < 0 || fstatfs(root_fd, &usage) != 0 || fstat(root_fd, &state.root) != 0) return false;
    state.inodes = usage.f_files - usage.f_ffree;
    state.blocks = usage.f_blocks - usage.f_bfree;
    if (full != nullptr) *full = usage.f_bavail == 0 || usage.f_ffree == 0;
    return true;
}

// A new tmpfs at path: its root kept open (only init mounts or unmounts
// there, so the descriptor names what the path shows) and its state read.
bool read_state(Scratch& scratch, const std::string& path, Fresh& state) {
    if (scratch.root_fd >= 0) close(scratch.root_fd);
    scratch.root_fd = open(path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return read_root(scratch.root_fd, state);
}

bool same_time(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool unchanged(const Fresh& a, const Fresh& b) {
    return a.inodes == b.inodes && a.blocks == b.blocks && a.root.st_mode == b.root.st_mode &&
           a.root.st_uid == b.root.st_uid && a.root.st_gid == b.root.st_gid &&
           a.root.st_nlink == b.root.st_nlink && a.root.st_size == b.root.st_size &&
           same_time(a.root.st_atim, b.root.st_atim) && same_time(a.root.st_mtim, b.root.st_mtim) &&
           same_time(a.root.st_ctim, b.root.st_ctim);
}

unsigned long scratch_flags(const Scratch& scratch) {
    const bool executable = scratch.owned && g_scratch_executable;
    return MS_NOATIME | (executable ? 0 : MS_NOEXEC);
}

// A new tmpfs at root + scratch.path, and the visible paths it holds.
bool mount_fresh(const ViewPlan& plan, const std::string& root, Scratch& scratch, std::string& error) {
    const std::string target = root + scratch.path;
    if (!mount_tmpfs(target, tmpfs_options(scratch), scratch_flags(scratch), error)) return false;
    if (!scratch.owned && !show_visible_within(plan, root, scratch.path, error)) return false;
    scratch.seeded = false;
    return read_state(scratch, target, scratch.fresh) || (error = failed("look at", scratch.path), false);
}

}  // namespace

namespace {

// The queues of init's IPC namespace, seen by init and the instance alike.
constexpr const char* QUEUES_DIR = "/dev/mqueue";

// The size of /dev/mqueue without a queue (it grows with each).
off_t g_queues_empty_size = 0;

bool mount_queues(const std::string& root, std::string& error) {
    const std::string target = root + QUEUES_DIR;
    struct stat empty {};
    if (mount("mqueue", target.c_str(), "mqueue", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0 &&
        lstat(target.c_str(), &empty) == 0) {
        g_queues_empty_size = empty.st_size;
        return true;
    }
    error = failed("mount", QUEUES_DIR);
    return false;
}

// Whether the IPC namespace holds an object.
bool ipc_in_use() {
    struct shm_info shm {};
    struct msginfo msg {};
    struct seminfo sem {};
    struct stat queues {};
    return shmctl(0, SHM_INFO, reinterpret_cast<struct shmid_ds*>(&shm)) < 0 || shm.used_ids != 0 ||
           msgctl(0, MSG_INFO, reinterpret_cast<struct msqid_ds*>(&msg)) < 0 || msg.msgpool != 0 ||
           semctl(0, 0, SEM_INFO, &sem) < 0 || sem.semusz != 0 || lstat(QUEUES_DIR, &queues) != 0 ||
           queues.st_size != g_queues_empty_size;
}

// Every object of a kind: its highest index from INFO, each index's id
// from STAT, then IPC_RMID. Nothing of the instance runs any more, so a
// shared memory segment goes at once.
template <typename Info, typename Stat, typename Remove>
void remove_each(Info highest_index, Stat id_at, Remove remove) {
    const int highest = highest_index();
    for (int index = 0; index <= highest; ++index) {
        const int id = id_at(index);
        if (id >= 0) remove(id);
    }
}

void remove_ipc_objects() {
    remove_each(
        [] {
            struct shm_info info {};
            return shmctl(0, SHM_INFO, reinterpret_cast<struct shmid_ds*>(&info));
        },
        [](int index) {
            struct shmid_ds ds {};
            return shmctl(index, SHM_STAT_ANY, &ds);
        },
        [](int id) { shmctl(id, IPC_RMID, nullptr); });
    remove_each(
        [] {
            struct msginfo info {};
            return msgctl(0, MSG_INFO, reinterpret_cast<struct msqid_ds*>(&info));
        },
        [](int index) {
            struct msqid_ds ds {};
            return msgctl(index, MSG_STAT_ANY, &ds);
        },
        [](int id) { msgctl(id, IPC_RMID, nullptr); });
    remove_each(
        [] {
            struct seminfo info {};
            return semctl(0, 0, SEM_INFO, &info);
        },
        [](int index) {
            struct semid_ds ds {};
            return semctl(index, 0, SEM_STAT_ANY, &ds);
        },
        [](int id) { semctl(id, 0, IPC_RMID); });
    if (DIR* queues = opendir(QUEUES_DIR)) {
        const int dir = dirfd(queues);
        while (const dirent* entry = readdir(queues)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlinkat(dir, entry->d_name, 0);
        }
        closedir(queues);
    }
}

}  // namespace

bool refresh_ipc(std::string& error) {
    if (!ipc_in_use()) return true;
    remove_ipc_objects();
    if (!ipc_in_use()) return true;
    error = failed("remove the IPC objects of", "the last instance");
    return false;
}

bool make_scratch(const ViewPlan& plan, const std::string& root, std::string& error) {
    if (!make_path(root, QUEUES_DIR, true) || !mount_queues(root, error)) {
        if (error.empty()) error = failed("make", QUEUES_DIR);
        return false;
    }
    for (Scratch& scratch : g_scratch) {
        if (!make_path(root, scratch.path, true)) {
            error = failed("make", scratch.path);
            return false;
        }
        scratch.carries = !scratch.owned && !mounts_within(plan, scratch.path).empty();
        if (!mount_fresh(plan, root, scratch, error)) return false;
    }
    return true;
}

bool refresh_scratch(const ViewPlan& plan, std::string& error) {
    for (Scratch& scratch : g_scratch) {
        Fresh now = scratch.seen;
        const bool mounted = scratch.looked ? scratch.seen_mounted : read_root(scratch.root_fd, now);
        scratch.looked = false;
        // Init's directories are the program's to change when it has init's
        // uid (an ordinary caller's box): without a change to the tmpfs's root.
        const bool program_owns_dirs = scratch.carries && !caller_is_root();
        if (mounted && !scratch.seeded && !program_owns_dirs && unchanged(now, scratch.fresh)) continue;
        // The visible paths it holds, cloned before their tmpfs goes.
        std::vector<std::pair<std::string, int>> carried;
        for (const std::string& path :
             scratch.owned ? std::vector<std::string>{} : mounts_within(plan, scratch.path)) {
            const int clone = static_cast<int>(syscall(SYS_open_tree, AT_FDCWD, path.c_str(),
                                                       OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
            if (clone < 0) {
                error = failed("carry", path);
                for (auto& item : carried) close(item.second);
                return false;
            }
            carried.push_back({path, clone});
        }
        bool ok = !mounted || umount2(scratch.path, MNT_DETACH) == 0 ||
                  (error = failed("empty", scratch.path), false);
        ok = ok && mount_tmpfs(scratch.path, tmpfs_options(scratch), scratch_flags(scratch), error);
        for (const std::string& dir : plan.private_dirs)
            if (ok && dir != scratch.path && path_under(dir, scratch.path) && !make_path("", dir, true))
                ok = (error = failed("make", dir), false);
        for (auto& [path, clone] : carried) {
            struct stat info {};
            if (ok && (fstat(clone, &info) != 0 || !make_path("", path, S_ISDIR(info.st_mode))))
                ok = (error = failed("make a mount point for", path), false);
            if (ok &&
                syscall(SYS_move_mount, clone, "", AT_FDCWD, path.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0)
                ok = (error = failed("carry", path), false);
            close(clone);
        }
        scratch.seeded = false;
        if (!ok || !read_state(scratch, scratch.path, scratch.fresh)) {
            if (error.empty()) error = failed("look at", scratch.path);
            return false;
        }
    }
    return true;
}

bool allow_executing_in_scratch(bool allowed, std::string& error) {
    if (allowed == g_scratch_executable) return true;
    g_scratch_executable = allowed;
    if (set_mount_attributes(SANDBOX_SCRATCH_DIR, false, allowed ? 0 : MOUNT_ATTR_NOEXEC,
                             allowed ? MOUNT_ATTR_NOEXEC : 0) == 0)
        return true;
    error = failed("set the mount flags of", SANDBOX_SCRATCH_DIR);
    return false;
}

bool look_at_scratch() {
    bool full = false;
    for (Scratch& scratch : g_scratch) {
        bool this_full = false;
        scratch.looked = true;
        scratch.seen_mounted = read_root(scratch.root_fd, scratch.seen, &this_full);
        full = full || this_full;
    }
    return full;
}

bool scratch_full() {
    for (const Scratch& scratch : g_scratch) {
        Fresh now;
        bool full = false;
        if (read_root(scratch.root_fd, now, &full) && full) return true;
    }
    return false;
}

namespace {

bool plain_relative(const std::string& path) {
    if (path.empty() || path[0] == '/') return false;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

bool seed_scratch(const std::vector<SeedFile>& seed, std::string& error) {
    if (!seed.empty()) g_scratch[0].seeded = true;
    for (const SeedFile& file : seed) {
        const std::string path = std::string(SANDBOX_SCRATCH_DIR) + "/" + file.path;
        if (!plain_relative(file.path)) {
            error = "cannot copy " + file.path + " into the scratch: not a plain relative path";
            return false;
        }
        bool ok;
        if (S_ISDIR(file.mode)) {
            ok = mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
        } else {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                                static_cast<mode_t>(file.mode & 0777));
            ok = fd >= 0 && write_all(fd, file.bytes.data(), file.bytes.size());
            if (fd >= 0) close(fd);
        }
        if (!ok || lchown(path.c_str(), SANDBOX_INSIDE_ID, SANDBOX_INSIDE_ID) != 0) {
            error = "cannot copy " + file.path + " into the scratch: " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

namespace {

// The one executable regular file at the top of the scratch that the seed
// did not bring as an executable (a build's own scripts).
bool single_executable(const std::vector<SeedFile>& seed, std::string& name, std::string& error) {
    DIR* dir = opendir(SANDBOX_SCRATCH_DIR);
    if (dir == nullptr) {
        error = failed("read", SANDBOX_SCRATCH_DIR);
        return false;
    }
    int found = 0;
    while (const dirent* entry = readdir(dir)) {
        struct stat info {};
        const std::string path = std::string(SANDBOX_SCRATCH_DIR) + "/" + entry->d_name;
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0) continue;
        const bool seeded = std::any_of(seed.begin(), seed.end(), [entry](const SeedFile& file) {
            return file.path == entry->d_name && S_ISREG(file.mode) && (file.mode & 0111) != 0;
        });
        if (seeded) continue;
        name = entry->d_name;
        ++found;
    }
    closedir(dir);
    if (found != 1) error = "the run left " + std::to_string(found) + " executable files, not one";
    return found == 1;
}

}  // namespace

bool collect_from_scratch(const std::string& wanted, const std::vector<SeedFile>& seed, std::string& bytes,
                          std::string& error) {
    bytes.clear();
    std::string name = wanted;
    if (name == "*" && !single_executable(seed, name, error)) return false;
    // Non-blocking: a FIFO left by the run must not hold init; only a regular file is read.
    struct open_how how {};
    how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const int dir = open(SANDBOX_SCRATCH_DIR, O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int fd = dir < 0 ? -1 : static_cast<int>(syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how));
    if (dir >= 0) close(dir);
    const int failure = fd < 0 ? errno : read_regular_file(fd, bytes, SANDBOX_TMPFS_BYTES);
    if (failure == 0) return true;
    error =
        "cannot collect " + name + ": " + (failure == EINVAL ? "not a regular file" : std::strerror(failure));
    return false;
}

#else

bool make_scratch(const ViewPlan&, const std::string&, std::string&) { return true; }
bool refresh_ipc(std::string&) { return true; }
bool refresh_scratch(const ViewPlan&, std::string&) { return true; }
bool allow_executing_in_scratch(bool, std::string&) { return true; }
bool scratch_full() { return false; }
bool look_at_scratch() { return false; }
bool seed_scratch(const std::vector<SeedFile>& seed, std::string& error) {
    if (seed.empty()) return true;
    error = "no scratch directory without a sandbox";
    return false;
}
bool collect_from_scratch(const std::string&, const std::vector<SeedFile>&, std::string&,
                          std::string& error) {
    error = "no scratch directory without a sandbox";
    return false;
}

#endif
