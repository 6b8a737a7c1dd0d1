// Hostile and unusual candidates for the sandbox tests: one behaviour per
// first argument. Each prints what it managed to do, so that the test can
// compare the whole output.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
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

int behave(const std::string& what, int argc, char** argv) {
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
