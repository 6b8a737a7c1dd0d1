// Who init and the program are: the uid and gid maps of a box, init's name,
// its keyring and the per-user limits of its user namespace, and the
// program's own uid, keyring, capabilities and no_new_privs.
//
// As root the box maps root to init and SANDBOX_INSIDE_ID to the host uid
// SANDBOX_FIRST_HOST_ID + worker, so that two boxes never share a uid. An
// ordinary user can map only its own uid: init and the program then share
// it inside, and init takes control signals only from outside (worker.cpp)
// and is not dumpable.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "proc/internal.hpp"
#include "proc/sandbox.hpp"

#if defined(__linux__)
#include <linux/capability.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

namespace {

// What init calls itself: its command line and (cut to 15 bytes) its comm.
constexpr const char INIT_NAME[] = "factref-box-init";
constexpr const char INIT_COMM[] = "factref-box";
// The bytes of POSIX message queues a program may have at once.
constexpr rlim_t MOST_QUEUE_BYTES = 256 << 10;

// /proc/sys/user of a box's user namespace: no new namespaces (the box has
// its own; init's clones of the mounts it carries into a fresh /tmp are
// anonymous mount namespaces, a few at a time), and a small share of
// inotify and fanotify, which are also counted against the caller's user on
// the host.
const struct {
    const char* name;
    const char* value;
} USER_LIMITS[] = {
    {"max_user_namespaces", "0"}, {"max_mnt_namespaces", "64"},    {"max_net_namespaces", "0"},
    {"max_pid_namespaces", "0"},  {"max_uts_namespaces", "0"},     {"max_cgroup_namespaces", "0"},
    {"max_time_namespaces", "0"}, {"max_inotify_instances", "16"}, {"max_inotify_watches", "8192"},
    {"max_fanotify_groups", "0"}, {"max_fanotify_marks", "0"},
};

bool write_file(const std::string& path, const std::string& text, std::string& error) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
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

int program_host_id(int worker) { return caller_is_root() ? SANDBOX_FIRST_HOST_ID + worker : -1; }

bool map_ids(pid_t pid, int worker, std::string& error) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const std::string inside = std::to_string(SANDBOX_INSIDE_ID);
    if (caller_is_root()) {
        // init is root of its namespace; the program a host uid of its box's own.
        const std::string map = "0 0 1\n" + inside + " " + std::to_string(program_host_id(worker)) + " 1\n";
        return write_file(proc + "/uid_map", map, error) && write_file(proc + "/gid_map", map, error);
    }
    return write_file(proc + "/uid_map", inside + " " + std::to_string(geteuid()) + " 1\n", error) &&
           write_file(proc + "/setgroups", "deny", error) &&
           write_file(proc + "/gid_map", inside + " " + std::to_string(getegid()) + " 1\n", error);
}

void name_init() {
    prctl(PR_SET_NAME, INIT_COMM, 0, 0, 0);
    // The judge's argv and environment, which init inherited, are wiped; the
    // command line then reads INIT_NAME (the kernel reads a command line
    // whose last byte is not 0 as a title up to its first 0).
    std::ifstream stat_file("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
    const std::size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return;
    std::istringstream fields(text.substr(close_paren + 2));
    std::string field;
    unsigned long values[49] = {};
    for (int i = 3; i <= 51 && fields >> field; ++i)
        if (i >= 48) values[i - 48] = std::strtoul(field.c_str(), nullptr, 10);
    const unsigned long arg_start = values[0], arg_end = values[1], env_start = values[2],
                        env_end = values[3];
    if (env_end > env_start) std::memset(reinterpret_cast<char*>(env_start), 0, env_end - env_start);
    if (arg_end <= arg_start) return;
    char* args = reinterpret_cast<char*>(arg_start);
    const std::size_t size = arg_end - arg_start;
    std::memset(args, 0, size);
    std::memcpy(args, INIT_NAME, std::min(size - 1, sizeof INIT_NAME - 1));
    if (size > sizeof INIT_NAME) args[size - 1] = ' ';
}

void join_own_keyring() { syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr); }

void refresh_keyring() {
    // Cheaper than a new keyring for every instance, which the kernel
    // collects later; a keyring the instance made unreadable or revoked is
    // replaced.
    const long size = syscall(SYS_keyctl, KEYCTL_READ, KEY_SPEC_SESSION_KEYRING, nullptr, 0);
    if (size == 0) return;
    if (size < 0 || syscall(SYS_keyctl, KEYCTL_CLEAR, KEY_SPEC_SESSION_KEYRING) != 0) join_own_keyring();
}

bool limit_user_namespace(std::string& error) {
    for (const auto& limit : USER_LIMITS) {
        const std::string path = std::string("/proc/sys/user/") + limit.name;
        if (access(path.c_str(), F_OK) != 0) continue;  // not on this kernel
        if (!write_file(path, limit.value, error)) return false;
    }
    return true;
}

void drop_bounding_set() {
    for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) prctl(PR_CAPBSET_DROP, cap, 0, 0, 0);
}

// Async-signal-safe: between vfork and execve. The ids change by raw system
// calls: glibc's wrappers would also change those of the parent's other
// threads, whose memory a vfork child shares. The bounding set is init's,
// emptied once (drop_bounding_set).
int become_program_user(bool drop_groups) {
    struct rlimit queues = {MOST_QUEUE_BYTES, MOST_QUEUE_BYTES};
    setrlimit(RLIMIT_MSGQUEUE, &queues);
    if (drop_groups && syscall(SYS_setgroups, 0, nullptr) != 0) return errno;
    const gid_t gid = SANDBOX_INSIDE_ID;
    const uid_t uid = SANDBOX_INSIDE_ID;
    if (syscall(SYS_setresgid, gid, gid, gid) != 0 || syscall(SYS_setresuid, uid, uid, uid) != 0)
        return errno;
    // No keyring needs emptying here: the program's filter refuses keyctl,
    // add_key and request_key, so it reaches no keyring (and init empties
    // its session keyring, refresh_keyring, after an instance all the same).
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capset, &header, data) != 0) return errno;
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    return 0;
}

#else

bool caller_is_root() { return geteuid() == 0; }
int program_host_id(int) { return -1; }
bool map_ids(pid_t, int, std::string& error) {
    error = "not Linux";
    return false;
}
void name_init() {}
void join_own_keyring() {}
void refresh_keyring() {}
bool limit_user_namespace(std::string&) { return true; }
void drop_bounding_set() {}
int become_program_user(bool) { return ENOSYS; }

#endif
