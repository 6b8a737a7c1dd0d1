// Runs programs several times with their standard streams on files, without
// a shell in between, and reports the wall time of each whole process and the
// largest peak resident set of the runs:
//
//   factref_bench_exec [--runs N] [--warmup N] COMMAND [--- COMMAND ...]
//   COMMAND = [--stdin FILE] [--stdout FILE] [--stderr FILE] -- PROGRAM [ARGS...]
//
// With several commands the runs are interleaved: each round runs every
// command once, in order, so that a drift of the machine's speed hits all of
// them alike. The streams default to /dev/null. It prints one line per
// command, in order:
//
//   runs=N median_s=S min_s=S max_s=S max_rss_kb=K status=C
//
// where status is the exit status of the last run (128 + the signal number
// for a run ended by a signal) and times are in seconds. Every run reopens
// its files, so --stdout holds the output of the last run.
//
// On Linux the program is linked statically and keeps little memory, because
// a child of fork starts with the parent's resident pages and Linux counts
// them in the child's peak resident set (this one's are about 0.6 MB).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int MAX_RUNS = 1000;

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

constexpr int MAX_COMMANDS = 16;

// ru_maxrss counts kilobytes on Linux but bytes on macOS.
long peak_kilobytes(const rusage& usage) {
#ifdef __APPLE__
    return static_cast<long>(usage.ru_maxrss / 1024);
#else
    return static_cast<long>(usage.ru_maxrss);
#endif
}

struct Command {
    const char* in = "/dev/null";
    const char* out = "/dev/null";
    const char* err = "/dev/null";
    char** argv = nullptr;  // null-terminated
    double times[MAX_RUNS] = {};
    long max_rss_kb = 0;
    int status = 0;
};

struct Options {
    int runs = 1;
    int warmup = 0;
    int count = 0;
    Command commands[MAX_COMMANDS];
};

[[noreturn]] void usage(const char* name) {
    std::fprintf(stderr,
                 "usage: %s [--runs N] [--warmup N] COMMAND [--- COMMAND ...]\n"
                 "COMMAND: [--stdin FILE] [--stdout FILE] [--stderr FILE] -- PROGRAM [ARGS...]\n",
                 name);
    std::exit(2);
}

int parse_count(const char* name, const char* text, int low) {
    char* end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || value < low || value > MAX_RUNS) usage(name);
    return static_cast<int>(value);
}

// Splits argv in place: each "---" ends the arguments of a command.
Options& parse(int argc, char** argv) {
    static Options o;
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0) {
            o.runs = parse_count(argv[0], argv[i + 1], 1);
        } else if (std::strcmp(argv[i], "--warmup") == 0) {
            o.warmup = parse_count(argv[0], argv[i + 1], 0);
        } else {
            break;
        }
    }
    while (i < argc) {
        if (o.count == MAX_COMMANDS) usage(argv[0]);
        Command& c = o.commands[o.count++];
        for (;; i += 2) {
            if (i >= argc) usage(argv[0]);
            const char* a = argv[i];
            if (std::strcmp(a, "--") == 0) break;
            if (i + 1 >= argc) usage(argv[0]);
            if (std::strcmp(a, "--stdin") == 0) {
                c.in = argv[i + 1];
            } else if (std::strcmp(a, "--stdout") == 0) {
                c.out = argv[i + 1];
            } else if (std::strcmp(a, "--stderr") == 0) {
                c.err = argv[i + 1];
            } else {
                usage(argv[0]);
            }
        }
        ++i;
        if (i >= argc || std::strcmp(argv[i], "---") == 0) usage(argv[0]);
        c.argv = argv + i;
        while (i < argc && std::strcmp(argv[i], "---") != 0) ++i;
        if (i < argc) {
            argv[i] = nullptr;  // ends this command's argument vector
            ++i;
            if (i >= argc) usage(argv[0]);
        }
    }
    if (o.count == 0) usage(argv[0]);
    return o;
}

void redirect(const char* path, int flags, int target) {
    int fd = open(path, flags, 0644);
    if (fd < 0 || dup2(fd, target) < 0) {
        std::fprintf(stderr, "factref_bench_exec: cannot open %s: %s\n", path, std::strerror(errno));
        _exit(127);
    }
    if (fd != target) close(fd);
}

// One run: returns the exit status and adds to the time and peak.
int run_once(const Command& c, double& seconds, long& max_rss_kb) {
    double start = now_seconds();
    pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "factref_bench_exec: fork: %s\n", std::strerror(errno));
        std::exit(127);
    }
    if (pid == 0) {
        redirect(c.in, O_RDONLY, 0);
        redirect(c.out, O_WRONLY | O_CREAT | O_TRUNC, 1);
        redirect(c.err, O_WRONLY | O_CREAT | O_TRUNC, 2);
        execvp(c.argv[0], c.argv);
        std::fprintf(stderr, "factref_bench_exec: cannot run %s: %s\n", c.argv[0], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage_of_child{};
    while (wait4(pid, &status, 0, &usage_of_child) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "factref_bench_exec: wait4: %s\n", std::strerror(errno));
            std::exit(127);
        }
    }
    seconds = now_seconds() - start;
    max_rss_kb = std::max(max_rss_kb, peak_kilobytes(usage_of_child));
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    Options& o = parse(argc, argv);
    for (int round = 0; round < o.warmup; ++round) {
        for (int k = 0; k < o.count; ++k) {
            double ignored = 0;
            long ignored_rss = 0;
            run_once(o.commands[k], ignored, ignored_rss);
        }
    }
    for (int round = 0; round < o.runs; ++round) {
        for (int k = 0; k < o.count; ++k) {
            Command& c = o.commands[k];
            c.status = run_once(c, c.times[round], c.max_rss_kb);
        }
    }
    for (int k = 0; k < o.count; ++k) {
        Command& c = o.commands[k];
        std::sort(c.times, c.times + o.runs);
        int n = o.runs;
        double median = n % 2 == 1 ? c.times[n / 2] : (c.times[n / 2 - 1] + c.times[n / 2]) / 2;
        std::printf("runs=%d median_s=%.6f min_s=%.6f max_s=%.6f max_rss_kb=%ld status=%d\n", n, median,
                    c.times[0], c.times[n - 1], c.max_rss_kb, c.status);
    }
    return 0;
}
