// Sampling processes through /proc/PID/stat, smaps_rollup and fd.
#include "proc/measure.hpp"

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The fields of /proc/PID/stat after the command's closing parenthesis,
// counted from the state (field 3 of proc(5)) as 0.
constexpr int FIELD_UTIME = 11, FIELD_STIME = 12, FIELD_CUTIME = 13, FIELD_CSTIME = 14;
constexpr int FIELD_THREADS = 17, FIELD_START = 19, FIELD_RSS = 21;
constexpr long TMPFS_MAGIC_NUMBER = 0x01021994;  // tmpfs, memfd, SysV shm

bool read_file(const char* path, char* buffer, std::size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t got = read(fd, buffer, size - 1);
    close(fd);
    if (got <= 0) return false;
    buffer[got] = '\0';
    return true;
}

struct ProcessStat {
    double own_cpu = 0;       // utime + stime
    double children_cpu = 0;  // cutime + cstime: the children it waited for
    int threads = 0;
    unsigned long long start_time = 0;
    std::size_t resident_bytes = 0;
};

bool read_stat(pid_t pid, ProcessStat& stat) {
    char path[64], text[1024];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    if (!read_file(path, text, sizeof text)) return false;
    const char* at = std::strrchr(text, ')');  // the command may hold blanks and parentheses
    if (at == nullptr) return false;
    at += 2;
    static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    static const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    unsigned long long fields[FIELD_RSS + 1] = {};
    for (int i = 0; i <= FIELD_RSS && *at != '\0'; ++i) {
        char* end = nullptr;
        fields[i] = i == 0 ? 0 : std::strtoull(at, &end, 10);
        if (i == 0) end = const_cast<char*>(std::strchr(at, ' '));
        if (end == nullptr) return false;
        at = *end == ' ' ? end + 1 : end;
    }
    stat.own_cpu = static_cast<double>(fields[FIELD_UTIME] + fields[FIELD_STIME]) / ticks;
    stat.children_cpu = static_cast<double>(fields[FIELD_CUTIME] + fields[FIELD_CSTIME]) / ticks;
    stat.threads = static_cast<int>(fields[FIELD_THREADS]);
    stat.start_time = fields[FIELD_START];
    stat.resident_bytes = static_cast<std::size_t>(fields[FIELD_RSS]) * page;
    return true;
}

// kB of a "Name:   N kB" line of text; 0 when absent.
std::size_t kb_field(const char* text, const char* name) {
    const char* at = std::strstr(text, name);
    return at == nullptr ? 0
                         : static_cast<std::size_t>(std::strtoull(at + std::strlen(name), nullptr, 10)) << 10;
}

// A process's own memory: its proportional anonymous and shared sets, so
// that pages a fork shares count once, and a lower bound that needs no other
// process (its anonymous resident pages and its share of shared ones). Both
// are the resident set where smaps_rollup is not there.
struct OwnMemory {
    std::size_t proportional = 0;
    std::size_t alone = 0;
};

OwnMemory own_memory(pid_t pid, std::size_t resident_bytes) {
    char path[64], text[4096];
    std::snprintf(path, sizeof path, "/proc/%d/smaps_rollup", static_cast<int>(pid));
    if (!read_file(path, text, sizeof text) || std::strstr(text, "Pss_Anon:") == nullptr)
        return {resident_bytes, resident_bytes};
    const std::size_t shared = kb_field(text, "Pss_Shmem:");
    return {kb_field(text, "Pss_Anon:") + shared, kb_field(text, "Anonymous:") + shared};
}

using FileId = std::pair<unsigned long, unsigned long>;  // device, inode

// The shared-memory files (memfd, tmpfs, SysV shm) that a process maps.
void add_mapped(pid_t pid, std::set<FileId>& mapped) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/maps", static_cast<int>(pid));
    FILE* maps = std::fopen(path, "re");
    if (maps == nullptr) return;
    char line[4096];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        unsigned major = 0, minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*s %*s %*s %x:%x %lu", &major, &minor, &inode) == 3 && inode != 0)
            mapped.insert({static_cast<unsigned long>(makedev(major, minor)), inode});
    }
    std::fclose(maps);
}

// The shared-memory files a process holds open.
void add_held(pid_t pid, std::set<FileId>& held, std::vector<std::pair<FileId, std::size_t>>& sizes) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
    DIR* dir = opendir(path);
    if (dir == nullptr) return;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        char fd_path[384];
        std::snprintf(fd_path, sizeof fd_path, "%s/%s", path, entry->d_name);
        const int fd = open(fd_path, O_PATH | O_CLOEXEC);  // the file itself, not opened for reading
        if (fd < 0) continue;
        struct statfs fs {};
        struct stat info {};
        if (fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) == TMPFS_MAGIC_NUMBER &&
            fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            const FileId id{static_cast<unsigned long>(info.st_dev), static_cast<unsigned long>(info.st_ino)};
            if (held.insert(id).second) sizes.push_back({id, static_cast<std::size_t>(info.st_blocks) * 512});
        }
        close(fd);
    }
    closedir(dir);
}

}  // namespace

bool add_process_sample(pid_t pid, TreeSample& sample) {
    ProcessStat stat;
    if (!read_stat(pid, stat)) return false;
    sample.cpu_seconds += stat.own_cpu + stat.children_cpu;
    sample.memory_bytes += own_memory(pid, stat.resident_bytes).proportional;
    sample.tasks += stat.threads;
    sample.processes += 1;
    return true;
}

namespace {

// One pass over /proc.
struct Walk {
    double own = 0, with_waited = 0;
    std::unordered_map<pid_t, TaskHistory::Seen> seen;
    std::size_t proportional = 0;  // the sum of the processes' proportional sets
    std::size_t largest = 0;       // the largest memory of one process alone
    int tasks = 0, processes = 0;
    std::set<FileId> mapped, held;
    std::vector<std::pair<FileId, std::size_t>> sizes;
};

// The processes of /proc but `except`, calling visit(pid, stat) for each.
template <typename Visit>
void each_process(pid_t except, Visit visit) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long number = std::strtol(entry->d_name, &end, 10);
        if (number <= 0 || *end != '\0' || number == except) continue;
        const pid_t pid = static_cast<pid_t>(number);
        ProcessStat stat;
        if (read_stat(pid, stat)) visit(pid, stat);
    }
    closedir(proc);
}

void walk_processes(pid_t except, Walk& walk) {
    each_process(except, [&](pid_t pid, const ProcessStat& stat) {
        walk.own += stat.own_cpu;
        walk.with_waited += stat.own_cpu + stat.children_cpu;
        const OwnMemory memory = own_memory(pid, stat.resident_bytes);
        walk.proportional += memory.proportional;
        walk.largest = std::max(walk.largest, memory.alone);
        walk.tasks += stat.threads;
        walk.processes += 1;
        add_mapped(pid, walk.mapped);
        add_held(pid, walk.held, walk.sizes);
        walk.seen[pid] = {stat.start_time, stat.own_cpu};
    });
}

// Whether the processes are still those a walk read. A proportional set
// read before a fork or after an exit still counts the pages shared with
// the process that came or went: the sum of such a walk counts them twice.
bool still_the_same(pid_t except, const std::unordered_map<pid_t, TaskHistory::Seen>& seen) {
    std::size_t found = 0;
    bool same = true;
    each_process(except, [&](pid_t pid, const ProcessStat& stat) {
        const auto at = seen.find(pid);
        if (at == seen.end() || at->second.start_time != stat.start_time)
            same = false;
        else
            ++found;
    });
    return same && found == seen.size();
}

constexpr int WALKS_FOR_A_STEADY_TREE = 3;

}  // namespace

void sample_all_processes(pid_t except, double reaped_cpu, TaskHistory& history, TreeSample& sample) {
    // Walk again while processes come and go; a tree that never holds still
    // is judged by its largest process, which no timing can inflate.
    Walk walk;
    bool steady = false;
    for (int i = 0; i < WALKS_FOR_A_STEADY_TREE && !steady; ++i) {
        walk = Walk{};
        walk_processes(except, walk);
        steady = still_the_same(except, walk.seen);
    }
    sample.memory_bytes += steady ? walk.proportional : walk.largest;
    sample.tasks += walk.tasks;
    sample.processes += walk.processes;
    // Files held open and not mapped: their pages are nowhere else (a mapped
    // one is in Pss_Shmem). The run's own stdin is the runner's.
    for (const auto& [id, bytes] : walk.sizes)
        if (walk.mapped.count(id) == 0 && id != history.input) sample.memory_bytes += bytes;
    for (const auto& [pid, seen] : history.seen) {
        const auto found = walk.seen.find(pid);
        if (found == walk.seen.end() || found->second.start_time != seen.start_time)
            history.gone_cpu += seen.own_cpu;
    }
    history.seen = std::move(walk.seen);
    sample.cpu_seconds = std::max(walk.own + history.gone_cpu, reaped_cpu + walk.with_waited);
}

double history_cpu_seconds(const TaskHistory& history) {
    double total = history.gone_cpu;
    for (const auto& [pid, seen] : history.seen) total += seen.own_cpu;
    return total;
}

#else

bool add_process_sample(pid_t, TreeSample&) { return false; }
void sample_all_processes(pid_t, double, TaskHistory&, TreeSample&) {}
double history_cpu_seconds(const TaskHistory& history) { return history.gone_cpu; }

#endif

bool sampled_limits(const ChildInvocation& invocation, const TreeSample& sample, ChildResult& result,
                    LimitEvidence& evidence) {
    if (sample.memory_bytes > result.peak_memory_bytes) result.peak_memory_bytes = sample.memory_bytes;
    bool passed = false;
    auto note = [&](bool over, LimitEnforcer& seen) {
        if (!over) return;
        if (seen == LimitEnforcer::NONE) seen = LimitEnforcer::SAMPLER;
        passed = true;
    };
    note(invocation.process_limit > 0 && sample.tasks > invocation.process_limit, evidence.processes);
    note(invocation.memory_limit_bytes > 0 && sample.memory_bytes > invocation.memory_limit_bytes,
         evidence.memory);
    note(invocation.cpu_limit_seconds > 0 && sample.cpu_seconds > invocation.cpu_limit_seconds, evidence.cpu);
    return passed;
}
