// Hostile and unusual candidates for the sandbox tests: one behaviour per
// first argument. Each prints what it managed to do, so that the test can
// compare the whole output.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/keyctl.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/ptrace.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/keyctl.h>
#include <linux/sched.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Untouched: a large zero-filled array costs address space, not memory.
char g_untouched[std::size_t{1536} << 20];

// pause returns after a handled signal, so it is called again.
void sleep_forever() {
    for (;;) pause();
}

// The directories in /proc named by a number are the visible processes. The count is 0 when /proc
// cannot be opened.
int count_processes() {
    int count = 0;
    if (DIR* proc = opendir("/proc")) {
        while (const dirent* entry = readdir(proc))
            count += entry->d_name[0] >= '1' && entry->d_name[0] <= '9';
        closedir(proc);
    }
    return count;
}

void try_write(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Opening is not enough for "written": the one byte must go through as well. An existing file
    // is emptied by the open.
    const bool written = fd >= 0 && write(fd, "x", 1) == 1;
    if (fd >= 0) close(fd);
    std::printf("%s: %s\n", path.c_str(), written ? "written" : "denied");
}

// "what: ok" or "what: " and the error of a call that returned -1.
void report(const char* what, long rc) {
    std::printf("%s: %s\n", what, rc == -1 ? std::strerror(errno) : "ok");
}

#if defined(__linux__)
void* thread_body(void* value) { return value; }

// clone3 without a namespace, then what the C library does on its ENOSYS.
void clone3_then_fallbacks() {
    struct clone_args args {};
    args.exit_signal = SIGCHLD;
    const long child = syscall(SYS_clone3, &args, sizeof args);
    if (child == 0) _exit(0);
    if (child > 0) waitpid(static_cast<pid_t>(child), nullptr, 0);
    report("clone3", child > 0 ? 0 : -1);
    pthread_t thread;
    int value = 7;
    void* returned = nullptr;
    const bool joined = pthread_create(&thread, nullptr, thread_body, &value) == 0 &&
                        pthread_join(thread, &returned) == 0 && returned == &value;
    std::printf("pthread_create: %s\n", joined ? "ok" : "failed");
    const pid_t forked = fork();
    if (forked == 0) _exit(7);
    int status = 0;
    const bool reaped =
        forked > 0 && waitpid(forked, &status, 0) == forked && WIFEXITED(status) && WEXITSTATUS(status) == 7;
    std::printf("fork: %s\n", reaped ? "ok" : "failed");
}

void ptrace_as(const std::string& how) {
    if (how == "attach-init") {
        report("ptrace", ptrace(PTRACE_ATTACH, 1, nullptr, nullptr));
    } else if (how == "traceme") {
        report("ptrace", ptrace(PTRACE_TRACEME, 0, nullptr, nullptr));
    } else {  // its own child, as LeakSanitizer does with the threads it stops
        const pid_t child = fork();
        if (child == 0) sleep_forever();
        const long rc = ptrace(PTRACE_SEIZE, child, nullptr, nullptr);
        report("ptrace", rc);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
}

// A signal to init, the way argv[2] names; SIGUSR1 pauses a worker's runs.
void signal_init(const std::string& how) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGUSR1;
    info.si_code = SI_QUEUE;  // and si_pid 0: as if sent from outside the box
    long rc = -1;
    if (how == "kill") rc = kill(1, SIGUSR1);
    if (how == "kill-upper-bits") rc = syscall(SYS_kill, 0x100000001L, SIGUSR1);  // the kernel reads pid 1
    if (how == "tgkill") rc = syscall(SYS_tgkill, 1, 1, SIGUSR1);
    if (how == "rt_sigqueueinfo") rc = syscall(SYS_rt_sigqueueinfo, 1, SIGUSR1, &info);
    if (how == "pidfd_open") rc = syscall(SYS_pidfd_open, 1, 0);
    if (how == "pidfd_send_signal") {  // /proc/1 as a directory stands for init
        const int proc1 = open("/proc/1", O_RDONLY | O_DIRECTORY);
        rc = proc1 < 0 ? -1 : syscall(SYS_pidfd_send_signal, proc1, SIGUSR1, &info, 0);
    }
    report(how.c_str(), rc);
}

// The same signals to init's other thread: given a thread id, kill and
// rt_sigqueueinfo reach the whole process.
void signal_init_thread() {
    long thread = 0;
    if (DIR* tasks = opendir("/proc/1/task")) {
        while (const dirent* entry = readdir(tasks))
            if (std::atol(entry->d_name) > 1) thread = std::atol(entry->d_name);
        closedir(tasks);
    }
    if (thread == 0) {
        std::printf("init has no other thread\n");
        return;
    }
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGUSR1;
    info.si_code = SI_QUEUE;
    report("kill", syscall(SYS_kill, thread, SIGUSR1));
    report("rt_sigqueueinfo", syscall(SYS_rt_sigqueueinfo, thread, SIGUSR1, &info));
}

// unshare(CLONE_NEWUSER) through the other ABIs of an x86_64 machine.
void other_abi(const std::string& which) {
#if defined(__x86_64__)
    if (which == "i386") {
        long rc = 310;  // unshare in the i386 table
        __asm__ volatile("int $0x80" : "+a"(rc) : "b"(CLONE_NEWUSER) : "memory");
        errno = rc < 0 ? static_cast<int>(-rc) : 0;
        report("i386 unshare", rc < 0 ? -1 : 0);
    } else {
        constexpr long X32_SYSCALL_BIT = 0x40000000;
        report("x32 unshare", syscall(X32_SYSCALL_BIT | SYS_unshare, CLONE_NEWUSER));
    }
#else
    std::printf("%s unshare: not an x86_64 machine\n", which.c_str());
#endif
}

// The lines of /proc/self/status that tell the signal state the program started with.
void signal_state() {
    FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr)
        if (std::strncmp(line, "SigBlk:", 7) == 0 || std::strncmp(line, "SigIgn:", 7) == 0)
            std::fputs(line, stdout);
    if (status != nullptr) std::fclose(status);
}

// The scheduling policy the program started with, by name.
void scheduling_policy() {
    const int policy = sched_getscheduler(0);
    std::printf("policy %s\n", policy == SCHED_OTHER   ? "SCHED_OTHER"
                               : policy == SCHED_BATCH ? "SCHED_BATCH"
                               : policy == SCHED_IDLE  ? "SCHED_IDLE"
                                                       : std::to_string(policy).c_str());
}

// The calls the sandbox's filter refuses: what each gave.
bool refused(const std::string& what, int argc, char** argv) {
    const std::string how = argc > 2 ? argv[2] : "";
    if (what == "unshare") {
        report("unshare", unshare(CLONE_NEWUSER | CLONE_NEWNS));
    } else if (what == "mount-tmpfs") {
        report("mount", mount("none", "/tmp", "tmpfs", 0, nullptr));
    } else if (what == "clone-namespace") {
        const long child = syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0, 0, 0, 0);
        if (child == 0) _exit(0);
        report("clone", child > 0 ? 0 : -1);
    } else if (what == "clone3-fallback") {
        clone3_then_fallbacks();
    } else if (what == "ptrace") {
        ptrace_as(how);
    } else if (what == "process-vm-readv") {
        char mine[8] = "secret", copy[8] = {};
        iovec local = {copy, sizeof copy}, remote = {mine, sizeof mine};
        report("process_vm_readv", process_vm_readv(getpid(), &local, 1, &remote, 1, 0));
    } else if (what == "keyctl") {
        report("keyctl", syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0));
    } else if (what == "signal-init") {
        signal_init(how);
    } else if (what == "signal-init-thread") {
        signal_init_thread();
    } else if (what == "other-abi") {
        other_abi(how);
    } else if (what == "signal-state") {
        signal_state();
    } else if (what == "scheduling") {
        scheduling_policy();
    } else {
        return false;
    }
    return true;
}
#else
bool refused(const std::string&, int, char**) { return false; }
#endif

// SysV keys and a POSIX queue name that one instance leaves and the next looks for.
constexpr key_t SHM_KEY = 0x46520001, MSG_KEY = 0x46520002, SEM_KEY = 0x46520003;
constexpr const char* QUEUE_NAME = "/factref-box-test";
constexpr const char* KEY_NAME = "factref-box-test";

// Whether a lock of another process covers /etc/passwd: flock, POSIX and OFD locks.
void look_at_locks() {
    const int fd = open("/etc/passwd", O_RDONLY);
    std::printf("flock: %s\n", flock(fd, LOCK_EX | LOCK_NB) == 0 ? "free" : "busy");
    flock(fd, LOCK_UN);
    for (int command : {F_GETLK, F_OFD_GETLK}) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const bool busy = fcntl(fd, command, &lock) != 0 || lock.l_type != F_UNLCK;
        std::printf("%s: %s\n", command == F_GETLK ? "posix" : "ofd", busy ? "busy" : "free");
    }
}

void hold_locks() {
    const int fd = open("/etc/passwd", O_RDONLY);
    const int other = open("/etc/passwd", O_RDONLY);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    const bool held =
        flock(fd, LOCK_EX) == 0 && fcntl(fd, F_SETLK, &lock) == 0 && fcntl(other, F_OFD_SETLK, &lock) == 0;
    std::printf("%s\n", held ? "held" : "not held");
    std::fflush(stdout);
}

long keyctl(int command, long a, long b = 0, long c = 0) { return syscall(SYS_keyctl, command, a, b, c, 0); }

int behave(const std::string& what, int argc, char** argv) {
    if (refused(what, argc, argv)) return 0;
    if (what == "ipc-leave") {  // argv[2]: shm, msg, sem or mq
        const std::string kind = argc > 2 ? argv[2] : "";
        bool left = false;
        if (kind == "shm") left = shmget(SHM_KEY, 1 << 20, IPC_CREAT | 0666) >= 0;
        if (kind == "msg") left = msgget(MSG_KEY, IPC_CREAT | 0666) >= 0;
        if (kind == "sem") left = semget(SEM_KEY, 1, IPC_CREAT | 0666) >= 0;
        if (kind == "mq")
            left = mq_open(QUEUE_NAME, O_CREAT | O_RDWR, 0666, nullptr) != static_cast<mqd_t>(-1);
        std::printf("%s %s\n", kind.c_str(), left ? "left" : "refused");
        return 0;
    }
    if (what == "ipc-look") {
        std::printf("shm: %s\n", shmget(SHM_KEY, 0, 0) >= 0 ? "there" : "gone");
        std::printf("msg: %s\n", msgget(MSG_KEY, 0) >= 0 ? "there" : "gone");
        std::printf("sem: %s\n", semget(SEM_KEY, 0, 0) >= 0 ? "there" : "gone");
        std::printf("mq: %s\n", mq_open(QUEUE_NAME, O_RDONLY) != static_cast<mqd_t>(-1) ? "there" : "gone");
        return 0;
    }
    if (what == "key-add") {
        for (long keyring : {long{KEY_SPEC_SESSION_KEYRING}, long{KEY_SPEC_USER_KEYRING}}) {
            const long id = syscall(SYS_add_key, "user", KEY_NAME, "left", 4, keyring);
            std::printf("%s\n", id > 0 ? "added" : "refused");
        }
        return 0;
    }
    if (what == "key-look") {  // argv[2]: a key name; argv[3]: the id of a key to read, if any
        for (long keyring : {long{KEY_SPEC_SESSION_KEYRING}, long{KEY_SPEC_USER_KEYRING}}) {
            const long id = keyctl(KEYCTL_SEARCH, keyring, reinterpret_cast<long>("user"),
                                   reinterpret_cast<long>(argc > 2 ? argv[2] : KEY_NAME));
            std::printf("%s: %s\n", keyring == KEY_SPEC_SESSION_KEYRING ? "session" : "user",
                        id > 0 ? "found" : "gone");
        }
        if (argc > 3) {
            char secret[64] = {};
            const long size = keyctl(KEYCTL_READ, std::atol(argv[3]), reinterpret_cast<long>(secret),
                                     static_cast<long>(sizeof secret - 1));
            std::printf("read: %s\n", size >= 0 ? secret : "denied");
        }
        return 0;
    }
    if (what == "forge-pid1") {  // a SIGTERM to init that claims to come from outside the box
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        info.si_signo = SIGTERM;
        info.si_code = SI_QUEUE;
        info.si_pid = 0;
        info.si_uid = 0;
        const bool sent = syscall(SYS_rt_sigqueueinfo, 1, SIGTERM, &info) == 0;
        std::printf("%s\n", sent ? "sent" : "refused");
        std::fflush(stdout);
        usleep(1000 * 1000);  // init would end this run meanwhile
        std::printf("survived\n");
        return 0;
    }
    if (what == "lock-hold") {  // argv[2]: a marker for the test to find this process by
        hold_locks();
        sleep_forever();
    }
    if (what == "lock-look") {
        look_at_locks();
        return 0;
    }
    if (what == "processes") {  // how many processes this run sees (itself and init)
        std::printf("%d\n", count_processes());
        return 0;
    }
    if (what == "setsid-sleeper") {
        if (fork() == 0) {
            setsid();
            sleep_forever();
        }
        return 0;
    }
    if (what == "double-fork") {
        if (fork() == 0) {
            if (fork() == 0) sleep_forever();
            _exit(0);
        }
        return 0;
    }
    if (what == "ignore-sigterm") {
        signal(SIGTERM, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        if (fork() == 0) sleep_forever();
        sleep_forever();
    }
    if (what == "self-stop") {
        if (fork() == 0) raise(SIGSTOP);
        return 0;
    }
    if (what == "spin") {
        volatile unsigned long turns = 0;
        for (;;) turns = turns + 1;
    }
    if (what == "fork-bomb") {
        for (;;) fork();
    }
    if (what == "write") {  // every further argument is a path to write
        for (int i = 2; i < argc; ++i) try_write(argv[i]);
        return 0;
    }
    if (what == "connect") {  // argv[2]: a TCP port on 127.0.0.1
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        std::printf("%s\n", connected ? "connected" : "no connection");
        return 0;
    }
    if (what == "look-around") {  // argv[2...]: files to read (the reference, the judge)
        std::printf("processes: %d\n", count_processes());
        for (int i = 2; i < argc; ++i) {
            char head[4] = {};
            const int fd = open(argv[i], O_RDONLY);
            const bool elf = fd >= 0 && read(fd, head, 4) == 4 &&
                             std::memcmp(head,
                                         "\x7f"
                                         "ELF",
                                         4) == 0;
            if (fd >= 0) close(fd);
            std::printf("%s: %s\n", argv[i], elf ? "a program" : "nothing");
        }
        return 0;
    }
    if (what == "descriptors") {  // 3 to 9: written or read
        int open_ones = 0;
        for (int fd = 3; fd <= 9; ++fd) {
            char byte;
            open_ones += write(fd, "garbage!", 8) >= 0 || read(fd, &byte, 1) >= 0 || errno != EBADF;
        }
        std::printf("open descriptors above 2: %d\n", open_ones);
        return 0;
    }
    if (what == "allocate") {  // argv[2]: MiB to allocate and touch, kept until the end
        const std::size_t chunk = std::size_t{64} << 20;
        static char* blocks[1024];
        long touched = 0;
        for (long mib = 0, i = 0; mib < std::atol(argv[2]) && i < 1024; mib += 64, ++i) {
            blocks[i] = static_cast<char*>(std::malloc(chunk));
            if (blocks[i] == nullptr) return 3;
            std::memset(blocks[i], 1, chunk);
            touched += blocks[i][chunk - 1];
        }
        std::printf("allocated %ld blocks\n", touched);
        return 0;
    }
    if (what == "untouched-array") {
        g_untouched[12345] = 1;
        std::printf("%d\n", g_untouched[12345] + g_untouched[sizeof g_untouched - 1]);
        return 0;
    }
    if (what == "local-array") {
        volatile char local[std::size_t{48} << 20];
        for (std::size_t i = 0; i < sizeof local; i += 4096) local[i] = 1;
        std::printf("%d\n", local[4096]);
        return 0;
    }
    if (what == "memfd") {  // argv[2]: MiB written into a memfd that is never mapped
        const int fd = memfd_create("hoard", 0);
        static char block[1 << 20];
        std::memset(block, 7, sizeof block);
        for (long mib = 0; fd >= 0 && mib < std::atol(argv[2]); ++mib)
            if (write(fd, block, sizeof block) != static_cast<ssize_t>(sizeof block)) return 3;
        std::printf("written\n");
        return 0;
    }
    if (what == "map-unmap") {  // argv[2]: MiB mapped, touched and unmapped at once
        const std::size_t size = static_cast<std::size_t>(std::atol(argv[2])) << 20;
        void* area = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) return 3;
        for (std::size_t at = 0; at < size; at += 4096) static_cast<char*>(area)[at] = 1;
        munmap(area, size);
        std::printf("unmapped\n");
        return 0;
    }
    if (what == "auto-reaped") {  // argv[2] children of argv[3] CPU seconds each, SIGCHLD ignored
        signal(SIGCHLD, SIG_IGN);
        const int children = std::atoi(argv[2]);
        const double seconds = std::atof(argv[3]);
        for (int i = 0; i < children; ++i) {
            if (fork() != 0) continue;
            volatile unsigned long turns = 0;
            while (static_cast<double>(clock()) / CLOCKS_PER_SEC < seconds) turns = turns + 1;
            _exit(0);
        }
        while (wait(nullptr) > 0 || errno == EINTR) {}  // ECHILD once the system reaped them all
        std::printf("done\n");
        return 0;
    }
    if (what == "touch-then-fork") {  // argv[2] MiB touched, then argv[3] children that hold it a while
        const std::size_t size = static_cast<std::size_t>(std::atol(argv[2])) << 20;
        char* memory = static_cast<char*>(std::malloc(size));
        if (memory == nullptr) return 3;
        std::memset(memory, 1, size);
        for (int i = 0; i < std::atoi(argv[3]); ++i) {
            if (fork() != 0) continue;
            usleep(300000);
            _exit(memory[size / 2] == 1 ? 0 : 1);
        }
        int status = 0, failed = 0;
        while (wait(&status) > 0) failed += !WIFEXITED(status) || WEXITSTATUS(status) != 0;
        std::printf("children failed: %d\n", failed);
        return 0;
    }
    if (what == "read-file") {  // argv[2]: a file read from start to end
        const int fd = open(argv[2], O_RDONLY);
        static char block[1 << 20];
        long long total = 0;
        for (ssize_t got; fd >= 0 && (got = read(fd, block, sizeof block)) > 0;) total += got;
        std::printf("read %lld MiB\n", total >> 20);
        return 0;
    }
    std::fprintf(stderr, "unknown behaviour %s\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int status = behave(argv[1], argc, argv);
    std::fflush(stdout);
    return status;
}
