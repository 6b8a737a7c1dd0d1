// The cgroups of the sandbox workers (see accounting.hpp): finding the
// caller's own cgroup, making one per worker below it, writing the limits
// of each instance and reading what the kernel counted.
#include "proc/accounting.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

WorkerCgroup g_worker;  // init's (adopt_worker_cgroup)

// The limits init wrote last, skipped when the same: only where the caller
// is root, whose cgroup files (0644, root's) the box's uid cannot write;
// as an ordinary user the program's uid owns them, and every limit is
// written again.
struct Written {
    std::string memory, tasks;
};
Written g_written;
bool g_written_known = false;
// The counters of the last cgroup_end, when nothing ran in the cgroup
// since: the next instance's baseline without reading them again.
CgroupBaseline g_counts_at_end;
bool g_counts_known = false;
// v1: the launcher joined the pids cgroup, so init and its spawner thread
// are in it from their start and a program inherits it (cgroup_join_launcher).
bool g_launcher_in_pids = false;
// v1: init's spawner thread is in the memory (0) and cpuacct (2) cgroups,
// so a program it starts is born there (cgroup_join_spawner).
bool g_spawner_in[3] = {false, false, false};
// The launcher, init and init's spawner thread.
constexpr int WORKER_TASKS = 3;

const char* const NAME_PREFIX = "factref-judge.";

std::string errno_text() { return std::strerror(errno); }

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> words_of(const std::string& text, char separator) {
    std::vector<std::string> words;
    std::string word;
    std::istringstream in(text);
    while (std::getline(in, word, separator))
        if (!word.empty()) words.push_back(word);
    return words;
}

bool has_word(const std::string& text, char separator, const std::string& word) {
    for (const std::string& each : words_of(text, separator))
        if (each == word) return true;
    return false;
}

// The start time of a process (field 22 of /proc/PID/stat), "" when it is gone.
std::string start_time_of(long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(file, stat);
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return "";
    const std::vector<std::string> fields = words_of(stat.substr(close + 2), ' ');
    return fields.size() > 19 ? fields[19] : "";
}

// The directory of this process's cgroup of a v1 controller (or of v2 with
// controller ""): the mount of that hierarchy and the path in it.
std::string own_cgroup_dir(const std::string& controller) {
    std::string path;
    bool found = false;
    for (const std::string& line : lines_of("/proc/self/cgroup")) {
        const std::size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
        if ((controller.empty() && v2) || (!controller.empty() && has_word(controllers, ',', controller))) {
            path = line.substr(second + 1);
            found = true;
        }
    }
    if (!found) return "";
    // mountinfo: ID PARENT MAJ:MIN ROOT MOUNT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER_OPTIONS
    for (const std::string& line : lines_of("/proc/self/mountinfo")) {
        const std::vector<std::string> fields = words_of(line, ' ');
        std::size_t dash = 0;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash < 5 || dash + 3 >= fields.size()) continue;
        const std::string& type = fields[dash + 1];
        const bool match = controller.empty()
                               ? type == "cgroup2"
                               : type == "cgroup" && has_word(fields[dash + 3], ',', controller);
        if (!match) continue;
        const std::string& root = fields[3];
        if (root == "/") return fields[4] + (path == "/" ? "" : path);
        if (path.compare(0, root.size(), root) == 0 &&
            (path.size() == root.size() || path[root.size()] == '/'))
            return fields[4] + path.substr(root.size());
    }
    return "";
}

bool write_text(int fd, const std::string& text) {
    return pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
}

// The text of a control file, read again from its start; false when it cannot be read.
bool read_control(int fd, char* buffer, std::size_t size) {
    if (fd < 0) return false;
    const ssize_t got = pread(fd, buffer, size - 1, 0);
    if (got <= 0) return false;
    buffer[got] = '\0';
    return true;
}

// The number after "key " in the lines of text; -1 when absent.
long long keyed_in(const char* text, const char* key) {
    const std::size_t length = std::strlen(key);
    for (const char* line = text; line != nullptr && *line != '\0';) {
        const char* next = std::strchr(line, '\n');
        if (std::strncmp(line, key, length) == 0 && line[length] == ' ') return std::atoll(line + length + 1);
        line = next != nullptr ? next + 1 : nullptr;
    }
    return -1;
}

// The number after "key " in a "key value" file read from fd; -1 when absent.
long long keyed_value(int fd, const char* key) {
    char buffer[8192];
    return read_control(fd, buffer, sizeof buffer) ? keyed_in(buffer, key) : -1;
}

long long plain_value(int fd) {
    if (fd < 0) return -1;
    char buffer[64];
    const ssize_t got = pread(fd, buffer, sizeof buffer - 1, 0);
    if (got <= 0) return -1;
    buffer[got] = '\0';
    return std::atoll(buffer);
}

int open_control(const std::string& dir, const char* name, int flags) {
    return open((dir + "/" + name).c_str(), flags | O_CLOEXEC);
}

// Removes the leftovers of earlier runs in parent: empty cgroups of this
// name whose owner (pid and start time) is gone.
void remove_leftovers(const std::string& parent) {
    DIR* dir = opendir(parent.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> gone;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.rfind(NAME_PREFIX, 0) != 0) continue;
        const std::vector<std::string> parts = words_of(name.substr(std::strlen(NAME_PREFIX)), '.');
        if (parts.size() != 3) continue;
        const long pid = std::atol(parts[0].c_str());
        if (pid <= 0 || start_time_of(pid) == parts[1]) continue;
        gone.push_back(parent + "/" + name);
    }
    closedir(dir);
    for (const std::string& path : gone) rmdir(path.c_str());  // fails harmlessly while not empty
}

// factref-judge.PID.START.WHAT: this process's, WHAT a worker's number or "judge".
std::string cgroup_name_of(const std::string& what) {
    static const std::string owner = std::to_string(getpid()) + "." + start_time_of(getpid());
    return NAME_PREFIX + owner + "." + what;
}

std::string cgroup_name(int worker) { return cgroup_name_of(std::to_string(worker)); }

bool make_dir(const std::string& parent, int worker, WorkerCgroup& cgroup, std::string& dir,
              std::string& reason) {
    remove_leftovers(parent);
    dir = parent + "/" + cgroup_name(worker);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        reason = "cannot make a cgroup in " + parent + ": " + errno_text();
        return false;
    }
    cgroup.dirs.push_back(dir);
    return true;
}

bool must_open(int& fd, const std::string& dir, const char* name, int flags, std::string& reason) {
    fd = open_control(dir, name, flags);
    if (fd >= 0) return true;
    reason = "cannot open " + dir + "/" + name + ": " + errno_text();
    return false;
}

// The v1 directories of this process's memory, pids and cpuacct cgroups.
bool v1_parents(std::string parents[3], std::string& reason) {
    const char* const controllers[3] = {"memory", "pids", "cpuacct"};
    for (int i = 0; i < 3; ++i) {
        parents[i] = own_cgroup_dir(controllers[i]);
        if (parents[i].empty()) {
            reason = std::string("no cgroup v1 ") + controllers[i] + " controller";
            return false;
        }
    }
    return true;
}

bool make_v1(int worker, WorkerCgroup& cgroup, std::string& reason) {
    std::string parents[3];
    if (!v1_parents(parents, reason)) return false;
    std::string dirs[3];
    for (int i = 0; i < 3; ++i)
        if (!make_dir(parents[i], worker, cgroup, dirs[i], reason)) return false;
    cgroup.method = AccountingMethod::CGROUP_V1;
    for (int i = 0; i < 3; ++i)
        if (!must_open(cgroup.procs[i], dirs[i], "cgroup.procs", O_WRONLY, reason)) return false;
    for (int i : {0, 2})
        cgroup.threads[i] = open_control(dirs[i], "tasks", O_WRONLY);  // else: joined per program
    cgroup.swap_max =
        open_control(dirs[0], "memory.memsw.limit_in_bytes", O_WRONLY);  // without swap accounting: none
    return must_open(cgroup.memory_max, dirs[0], "memory.limit_in_bytes", O_WRONLY, reason) &&
           must_open(cgroup.memory_peak, dirs[0], "memory.max_usage_in_bytes", O_RDWR, reason) &&
           must_open(cgroup.memory_stat, dirs[0], "memory.stat", O_RDONLY, reason) &&
           must_open(cgroup.memory_now, dirs[0], "memory.usage_in_bytes", O_RDONLY, reason) &&
           must_open(cgroup.memory_events, dirs[0], "memory.oom_control", O_RDONLY, reason) &&
           must_open(cgroup.pids_max, dirs[1], "pids.max", O_WRONLY, reason) &&
           must_open(cgroup.pids_events, dirs[1], "pids.events", O_RDONLY, reason) &&
           must_open(cgroup.cpu, dirs[2], "cpuacct.usage", O_RDONLY, reason);
}

bool only_this_process_in(const std::string& dir) {
    const std::vector<std::string> pids = lines_of(dir + "/cgroup.procs");
    for (const std::string& pid : pids)
        if (pid != std::to_string(getpid())) return false;
    return !pids.empty();
}

bool move_into_leaf(const std::string& parent) {
    const std::string leaf = parent + "/" + cgroup_name_of("judge");
    if (mkdir(leaf.c_str(), 0755) != 0 && errno != EEXIST) return false;
    const int fd = open_control(leaf, "cgroup.procs", O_WRONLY);
    const bool moved = fd >= 0 && write_text(fd, std::to_string(getpid()));
    if (fd >= 0) close(fd);
    return moved;
}

// v2: the caller's cgroup must hand the memory and pids controllers down.
// change false: only whether it could (nothing is written).
bool v2_parent(std::string& parent, std::string& reason, bool change = true) {
    parent = own_cgroup_dir("");
    if (parent.empty()) {
        reason = "no cgroup v2";
        return false;
    }
    std::ifstream file(parent + "/cgroup.controllers");
    std::string controllers;
    std::getline(file, controllers);
    if (!has_word(controllers, ' ', "memory") || !has_word(controllers, ' ', "pids")) {
        reason = "cgroup v2 has no memory and pids controllers in " + parent;
        return false;
    }
    std::ifstream subtree_file(parent + "/cgroup.subtree_control");
    std::string subtree;
    std::getline(subtree_file, subtree);
    if (has_word(subtree, ' ', "memory") && has_word(subtree, ' ', "pids")) return true;
    if (!change) return access((parent + "/cgroup.subtree_control").c_str(), W_OK) == 0;
    const int fd = open_control(parent, "cgroup.subtree_control", O_WRONLY);
    bool handed = fd >= 0 && write_text(fd, "+memory +pids");
    // A cgroup with processes cannot hand controllers down: where the judge
    // is its only process (a delegated scope of its own), it moves into a
    // leaf of its name below and tries again.
    if (!handed && errno == EBUSY && only_this_process_in(parent) && move_into_leaf(parent))
        handed = write_text(fd, "+memory +pids");
    if (!handed)
        reason = "cannot hand the memory and pids controllers down in " + parent + ": " + errno_text();
    if (fd >= 0) close(fd);
    return handed;
}

bool make_v2(int worker, WorkerCgroup& cgroup, std::string& reason) {
    std::string parent, dir;
    if (!v2_parent(parent, reason) || !make_dir(parent, worker, cgroup, dir, reason)) return false;
    cgroup.method = AccountingMethod::CGROUP_V2;
    cgroup.swap_max = open_control(dir, "memory.swap.max", O_WRONLY);  // without swap: none
    cgroup.memory_peak = open_control(dir, "memory.peak", O_RDWR);     // older kernels: none
    if (cgroup.memory_peak < 0) cgroup.memory_peak = open_control(dir, "memory.peak", O_RDONLY);
    return must_open(cgroup.procs[0], dir, "cgroup.procs", O_WRONLY, reason) &&
           must_open(cgroup.memory_max, dir, "memory.max", O_WRONLY, reason) &&
           must_open(cgroup.memory_stat, dir, "memory.stat", O_RDONLY, reason) &&
           must_open(cgroup.memory_events, dir, "memory.events", O_RDONLY, reason) &&
           must_open(cgroup.pids_max, dir, "pids.max", O_WRONLY, reason) &&
           must_open(cgroup.pids_events, dir, "pids.events", O_RDONLY, reason) &&
           must_open(cgroup.cpu, dir, "cpu.stat", O_RDONLY, reason);
}

bool v2_usable() {
    std::string parent, reason;
    return v2_parent(parent, reason, false) && access(parent.c_str(), W_OK) == 0;
}

bool v1_usable() {
    std::string parents[3], reason;
    if (!v1_parents(parents, reason)) return false;
    for (const std::string& parent : parents)
        if (access(parent.c_str(), W_OK) != 0) return false;
    return true;
}

// One cgroup for each worker, or none and the reason.
bool make_all(bool (*make)(int, WorkerCgroup&, std::string&), std::vector<WorkerCgroup>& cgroups,
              std::string& reason) {
    for (std::size_t i = 0; i < cgroups.size(); ++i) {
        if (make(static_cast<int>(i), cgroups[i], reason)) continue;
        for (WorkerCgroup& cgroup : cgroups) {
            close_cgroup(cgroup);
            remove_cgroup(cgroup);
            cgroup = WorkerCgroup{};
        }
        return false;
    }
    return true;
}

}  // namespace

const char* accounting_name(AccountingMethod method) {
    switch (method) {
        case AccountingMethod::CGROUP_V2: return "cgroup v2";
        case AccountingMethod::CGROUP_V1: return "cgroup v1";
        case AccountingMethod::SAMPLING: break;
    }
    return "sampling";
}

bool parse_accounting(const std::string& text, AccountingChoice& choice) {
    if (text == "auto") return choice = AccountingChoice::AUTO, true;
    if (text == "cgroup") return choice = AccountingChoice::CGROUP, true;
    if (text == "sampling") return choice = AccountingChoice::SAMPLING, true;
    return false;
}

std::vector<std::string> accounting_parents() {
    std::vector<std::string> parents;
    for (const char* controller : {"", "memory", "pids", "cpuacct"}) {
        const std::string dir = own_cgroup_dir(controller);
        if (!dir.empty()) parents.push_back(dir);
    }
    return parents;
}

AccountingMethod probe_accounting() {
    if (v2_usable()) return AccountingMethod::CGROUP_V2;
    if (v1_usable()) return AccountingMethod::CGROUP_V1;
    return AccountingMethod::SAMPLING;
}

bool prepare_accounting(AccountingChoice choice, int count, std::vector<WorkerCgroup>& cgroups,
                        AccountingMethod& method, std::string& notice, std::string& error) {
    cgroups.assign(static_cast<std::size_t>(count), WorkerCgroup{});
    method = AccountingMethod::SAMPLING;
    if (choice == AccountingChoice::SAMPLING) return true;
    // v2 where it has the controllers, else v1; the reason of the one there is.
    std::string parent, reason;
    const bool v2_there = v2_parent(parent, reason) || reason.rfind("cannot hand", 0) == 0;
    if (make_all(v2_there ? make_v2 : make_v1, cgroups, reason)) {
        method = cgroups[0].method;
        return true;
    }
    if (choice == AccountingChoice::CGROUP) {
        error = "no usable cgroup: " + reason;
        return false;
    }
    notice = "accounting: sampling (no usable cgroup: " + reason + ")";
    return true;
}

std::vector<int> cgroup_descriptors(const WorkerCgroup& c) {
    std::vector<int> fds;
    for (int fd :
         {c.procs[0], c.procs[1], c.procs[2], c.threads[0], c.threads[2], c.memory_max, c.swap_max,
          c.memory_peak, c.memory_stat, c.memory_now, c.memory_events, c.pids_max, c.pids_events, c.cpu})
        if (fd >= 0) fds.push_back(fd);
    return fds;
}

void close_cgroup(WorkerCgroup& c) {
    for (int* fd : {&c.procs[0], &c.procs[1], &c.procs[2], &c.threads[0], &c.threads[2], &c.memory_max,
                    &c.swap_max, &c.memory_peak, &c.memory_stat, &c.memory_now, &c.memory_events, &c.pids_max,
                    &c.pids_events, &c.cpu}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

void remove_cgroup(WorkerCgroup& cgroup) {
    // The processes of the worker are gone once its launcher was reaped;
    // their exit may still be under way for a moment.
    for (const std::string& dir : cgroup.dirs) {
        for (int tries = 0; tries < 200 && rmdir(dir.c_str()) != 0 && errno == EBUSY; ++tries) usleep(5000);
    }
    cgroup.dirs.clear();
}

void adopt_worker_cgroup(const WorkerCgroup& cgroup) { g_worker = cgroup; }

bool worker_has_cgroup() { return g_worker.method != AccountingMethod::SAMPLING; }

bool cgroup_begin(const ChildInvocation& invocation, CgroupBaseline& baseline, std::string& error) {
    const WorkerCgroup& c = g_worker;
    const bool v2 = c.method == AccountingMethod::CGROUP_V2;
    const std::string none = v2 ? "max" : "-1";
    const std::string memory =
        invocation.memory_limit_bytes > 0 ? std::to_string(invocation.memory_limit_bytes) : none;
    const int own_tasks = g_launcher_in_pids ? WORKER_TASKS : 0;  // not the program's to use
    const std::string tasks =
        invocation.process_limit > 0 ? std::to_string(invocation.process_limit + own_tasks) : "max";
    const bool same_memory = g_written_known && g_written.memory == memory;
    const bool same_tasks = g_written_known && g_written.tasks == tasks;
    g_written_known = false;  // until every write below has succeeded
    bool ok = true;
    if (v2) {
        ok = same_memory ||
             (write_text(c.memory_max, memory) && (c.swap_max < 0 || write_text(c.swap_max, "0")));
        if (c.memory_peak >= 0) write_text(c.memory_peak, "reset");  // kernels before 6.12 cannot: kept
    } else {
        // memsw may never be below the memory limit: lifted first, then set.
        ok = (same_memory ||
              ((c.swap_max < 0 || write_text(c.swap_max, "-1")) && write_text(c.memory_max, memory) &&
               (c.swap_max < 0 || write_text(c.swap_max, memory)))) &&
             write_text(c.memory_peak, "0");
    }
    ok = ok && (same_tasks || write_text(c.pids_max, tasks));
    if (!ok) {
        error = std::string("cannot set the limits of the worker's cgroup: ") + errno_text();
        return false;
    }
    g_written = {memory, tasks};
    static const bool root = geteuid() == 0;
    g_written_known = root;
    if (g_counts_known) {
        baseline = g_counts_at_end;
    } else {
        baseline.oom_kills = keyed_value(c.memory_events, "oom_kill");
        baseline.refused_forks = keyed_value(c.pids_events, "max");
        baseline.cpu_count = v2 ? keyed_value(c.cpu, "usage_usec") : plain_value(c.cpu);
    }
    g_counts_known = false;  // the instance runs in the cgroup from now on
    return true;
}

void cgroup_join_launcher() {
    // A single-threaded process moves cheaply; init, once it has its
    // spawner thread, would not (the kernel then waits for an RCU grace period).
    g_launcher_in_pids = g_worker.method == AccountingMethod::CGROUP_V1 && g_worker.procs[1] >= 0 &&
                         write(g_worker.procs[1], "0", 1) == 1;
}

void cgroup_join_spawner() {
    if (g_worker.method != AccountingMethod::CGROUP_V1) return;
    // "0" in tasks: the writing thread alone.
    for (int i : {0, 2})
        g_spawner_in[i] = g_worker.threads[i] >= 0 && write(g_worker.threads[i], "0", 1) == 1;
}

int cgroup_join() {
    for (int i = 0; i < 3; ++i) {
        const int fd = g_worker.procs[i];
        const bool born_in = (i == 1 && g_launcher_in_pids) || g_spawner_in[i];
        if (fd >= 0 && !born_in && write(fd, "0", 1) != 1) return errno;
    }
    return 0;
}

namespace {

// v1: the page cache (and what was charged in all) when memory.stat was
// last read at the end of an instance. Cache is charged as it comes and
// uncharged as it goes: while the charge is within one batch of the
// kernel's (the pages it charges ahead per processor) of what it was then,
// the cache is too, and the figure read then stands.
struct KnownCache {
    bool known = false;
    long long cache_bytes = 0;
    long long charged_bytes = 0;
};
KnownCache g_known_cache;
constexpr long long CHARGE_BATCH_BYTES = 64 * 4096;

// Off the kernel's peak, which counts the page cache too: what of it is
// still charged (files only read stay cached).
void set_own_peak(long long peak, long long cache, CgroupReading& reading) {
    reading.own_peak_bytes = std::max(reading.own_peak_bytes, reading.own_bytes);
    if (peak > cache)
        reading.own_peak_bytes = std::max(reading.own_peak_bytes, static_cast<std::size_t>(peak - cache));
}

// cgroup_read, and the counters it read; ended: nothing of the instance runs.
void read_counters(const CgroupBaseline& baseline, CgroupReading& reading, CgroupBaseline& counts,
                   bool ended) {
    const WorkerCgroup& c = g_worker;
    const bool v2 = c.method == AccountingMethod::CGROUP_V2;
    counts.cpu_count = v2 ? keyed_value(c.cpu, "usage_usec") : plain_value(c.cpu);
    reading.cpu_seconds = static_cast<double>(counts.cpu_count - baseline.cpu_count) / (v2 ? 1e6 : 1e9);
    counts.oom_kills = keyed_value(c.memory_events, "oom_kill");
    counts.refused_forks = keyed_value(c.pids_events, "max");
    reading.oom_killed = counts.oom_kills > baseline.oom_kills;
    reading.forks_refused = counts.refused_forks > baseline.refused_forks;
    const long long charged = ended && !v2 ? plain_value(c.memory_now) : -1;
    if (charged >= 0 && g_known_cache.known && charged <= g_known_cache.charged_bytes + CHARGE_BATCH_BYTES &&
        charged >= g_known_cache.charged_bytes - CHARGE_BATCH_BYTES) {
        set_own_peak(plain_value(c.memory_peak), g_known_cache.cache_bytes, reading);
        return;
    }
    // Own memory: anonymous plus shared (tmpfs, memfd, shm); "cache" (v1) and
    // "file" (v2) hold the shared pages and the page cache of files.
    char stat[8192];  // one read: the kernel gathers the figures anew for each
    if (!read_control(c.memory_stat, stat, sizeof stat)) stat[0] = '\0';
    const long long anon = keyed_in(stat, v2 ? "anon" : "rss");
    const long long shmem = keyed_in(stat, "shmem");
    const long long file = keyed_in(stat, v2 ? "file" : "cache");
    const long long own = std::max(0LL, anon) + std::max(0LL, shmem);
    reading.own_bytes = static_cast<std::size_t>(own);
    const long long cache = std::max(0LL, file - std::max(0LL, shmem));
    set_own_peak(plain_value(c.memory_peak), cache, reading);
    if (charged >= 0 && file >= 0) g_known_cache = {true, cache, charged};
}

}  // namespace

void cgroup_read(const CgroupBaseline& baseline, CgroupReading& reading) {
    CgroupBaseline counts;
    read_counters(baseline, reading, counts, false);
}

void cgroup_end(const CgroupBaseline& baseline, CgroupReading& reading) {
    read_counters(baseline, reading, g_counts_at_end, true);
    g_counts_known = true;
}
