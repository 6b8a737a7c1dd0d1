// The namespaces of a sandbox and the uid and gid maps of its user namespace.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "proc/internal.hpp"
#include "proc/sandbox.hpp"

#if defined(__linux__)
#include <sched.h>

namespace {

bool write_file(const std::string& path, const std::string& text, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // The error text is built before close runs, because close may overwrite errno. A failed open
    // skips write_all through the ||, so only a descriptor that was really opened is closed.
    if (fd < 0 || !write_all(fd, text.data(), text.size())) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    close(fd);
    return true;
}

}  // namespace

bool caller_is_root() { return geteuid() == 0; }

// Gives 0 or the errno value itself, not -1. The kernel refuses a new user namespace to a process
// with more than one thread.
int unshare_user() { return unshare(CLONE_NEWUSER) == 0 ? 0 : errno; }

// Each map line reads inside id, outside id, length. For root the text is "0 0 1" and "1000 65534
// 1", joined in one string because the kernel accepts only a single write to a map file.
bool map_ids(pid_t pid, std::string& error) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string inside = std::to_string(SANDBOX_INSIDE_ID);
    if (caller_is_root()) {
        // init keeps root's files readable; the program gets an unprivileged host id.
        const std::string map = "0 0 1\n" + inside + " " + std::to_string(SANDBOX_HOST_ID) + " 1\n";
        return write_file(proc + "/uid_map", map, error) && write_file(proc + "/gid_map", map, error);
    }
    // Without privileges a caller may map just its own id, so uid 1001 gives "1000 1001 1". The
    // kernel rejects such a gid_map until setgroups holds "deny", so that write must come before
    // it.
    return write_file(proc + "/uid_map", inside + " " + std::to_string(geteuid()) + " 1\n", error) &&
           write_file(proc + "/setgroups", "deny", error) &&
           write_file(proc + "/gid_map", inside + " " + std::to_string(getegid()) + " 1\n", error);
}

// CLONE_NEWPID leaves the caller in its old PID namespace; the first child forked afterwards
// becomes PID 1 of the new one.
int unshare_rest() {
    return unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS) == 0 ? 0 : errno;
}

#else

bool caller_is_root() { return geteuid() == 0; }
int unshare_user() { return ENOSYS; }
bool map_ids(pid_t, std::string& error) {
    error = "not Linux";
    return false;
}
int unshare_rest() { return ENOSYS; }

#endif
