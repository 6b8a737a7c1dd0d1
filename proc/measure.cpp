// Sampling processes through /proc/PID/stat.
#include "proc/measure.hpp"

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The fields of /proc/PID/stat after the command's closing parenthesis,
// counted from the state (field 3 of proc(5)) as 0.
constexpr int FIELD_UTIME = 11, FIELD_STIME = 12, FIELD_CUTIME = 13, FIELD_CSTIME = 14;
// An index is the proc(5) number less 3: num_threads is field 20, so 17, and rss is field 24, so
// 21.
constexpr int FIELD_THREADS = 17, FIELD_RSS = 21;

bool read_stat(pid_t pid, char* buffer, std::size_t size) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // One byte is kept back for the terminator, since the parser works on a C string.
    const ssize_t got = read(fd, buffer, size - 1);
    close(fd);
    if (got <= 0) return false;
    buffer[got] = '\0';
    return true;
}

}  // namespace

// Adds to sample only once the line is parsed, so a process that ended meanwhile leaves the sums
// as they were.
bool add_process_sample(pid_t pid, TreeSample& sample) {
    char stat[1024];
    if (!read_stat(pid, stat, sizeof stat)) return false;
    const char* at = std::strrchr(stat, ')');  // the command may hold blanks and parentheses
    if (at == nullptr) return false;
    at += 2;
    static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    unsigned long long fields[FIELD_RSS + 1] = {};
    for (int i = 0; i <= FIELD_RSS && *at != '\0'; ++i) {
        char* end = nullptr;
        // Field 0 is the state, a letter and not a number, so it is stepped over by looking for
        // the next blank.
        fields[i] = i == 0 ? 0 : std::strtoull(at, &end, 10);
        if (i == 0) end = const_cast<char*>(std::strchr(at, ' '));
        if (end == nullptr) return false;
        at = *end == ' ' ? end + 1 : end;
    }
    // Clock ticks become seconds: at 100 ticks a second, utime 150 and stime 50 with no waited-for
    // children add 2.0.
    sample.cpu_seconds += static_cast<double>(fields[FIELD_UTIME] + fields[FIELD_STIME] +
                                              fields[FIELD_CUTIME] + fields[FIELD_CSTIME]) /
                          ticks;
    sample.resident_bytes += static_cast<std::size_t>(fields[FIELD_RSS]) * page;
    sample.tasks += static_cast<int>(fields[FIELD_THREADS]);
    sample.processes += 1;
    return true;
}

void add_all_processes(pid_t except, TreeSample& sample) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Keeps the entries whose whole name is a positive number: "1234" passes, "self" converts
        // to 0 and is skipped.
        if (pid <= 0 || *end != '\0' || pid == except) continue;
        // The result is ignored: a process that ended since readdir simply adds nothing.
        add_process_sample(static_cast<pid_t>(pid), sample);
    }
    closedir(proc);
}

#else

bool add_process_sample(pid_t, TreeSample&) { return false; }
void add_all_processes(pid_t, TreeSample&) {}

#endif

ChildEnd limit_hit(const ChildInvocation& invocation, const TreeSample& sample, ChildResult& result) {
    // The peak is raised before the limits are tested, so it includes the sample that breaks one.
    if (sample.resident_bytes > result.peak_memory_bytes) result.peak_memory_bytes = sample.resident_bytes;
    // The most particular cause first: a fork bomb also eats CPU time.
    if (invocation.process_limit > 0 && sample.tasks > invocation.process_limit)
        return ChildEnd::PROCESS_LIMIT;
    // A limit of 0 means none, and a figure equal to its limit still passes.
    if (invocation.memory_limit_bytes > 0 && sample.resident_bytes > invocation.memory_limit_bytes)
        return ChildEnd::MEMORY_LIMIT;
    if (invocation.cpu_limit_seconds > 0 && sample.cpu_seconds > invocation.cpu_limit_seconds)
        return ChildEnd::CPU_LIMIT;
    return ChildEnd::EXITED;
}
