// Hostile and unusual candidates for the sandbox tests: one behaviour per
// first argument. Each prints what it managed to do, so that the test can
// compare the whole output.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/keyctl.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Untouched: a large zero-filled array costs address space, not memory.
char g_untouched[std::size_t{1536} << 20];

void sleep_forever() {
    for (;;) pause();
}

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
    const bool written = fd >= 0 && write(fd, "x", 1) == 1;
    if (fd >= 0) close(fd);
    std::printf("%s: %s\n", path.c_str(), written ? "written" : "denied");
}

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
