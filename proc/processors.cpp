/*
 * Answers how many processors the process may use, shares them out among workers, and switches
 * threads between SCHED_BATCH and SCHED_OTHER. A mask read by caller_processors goes through
 * worker_processors, which cuts out one worker's part, to use_processors, which applies it.
 * Nothing is cached, so a count follows later changes of mask or quota. Off Linux the mask is
 * empty and the setters do nothing.
 */
#include "proc/processors.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

namespace {

#if defined(__linux__)
int affinity_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

// The cgroup v2 path of this process ("0::/path" in /proc/self/cgroup).
std::string cgroup_path() {
    std::ifstream file("/proc/self/cgroup");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("0::", 0) == 0) return line.substr(3);
    }
    return "";
}

// The smallest quota of cpu.max ("QUOTA PERIOD", or "max PERIOD") from the
// cgroup up to the root, in processors rounded up; 0 when there is none.
int cgroup_processors() {
    std::string path = cgroup_path();
    if (path.empty()) return 0;
    int least = 0;
    for (;;) {
        std::ifstream file("/sys/fs/cgroup" + path + "/cpu.max");
        std::string quota;
        double period = 0;
        char* end = nullptr;
        // A failed read leaves end null. For "max" strtod stops at the first letter, so *end is
        // not '\0'; either way this level sets no limit. "150000 100000" gives 1.5, rounded up to
        // 2.
        double limit = file >> quota >> period ? std::strtod(quota.c_str(), &end) : 0;
        if (end != nullptr && *end == '\0' && limit > 0 && period > 0) {
            double ratio = limit / period;
            int count = static_cast<int>(std::ceil(ratio));
            if (count >= 1 && (least == 0 || count < least)) least = count;
        }
        // The root is read before the loop ends: "/a/b", then "/a", then "/".
        if (path.empty() || path == "/") break;
        std::size_t slash = path.rfind('/');
        path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
    }
    return least;
}
#endif

}  // namespace

std::vector<int> caller_processors() {
    std::vector<int> mask;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return mask;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) mask.push_back(cpu);
#endif
    return mask;
}

std::vector<int> worker_processors(int worker, int count, int cpus, const std::vector<int>& mask) {
    std::vector<int> processors;
    if ((count == 1 && cpus == 1) || mask.empty()) return processors;
    std::size_t first = 0;
#if defined(__linux__)
    const int here = sched_getcpu();
    for (std::size_t i = 0; i < mask.size(); ++i)
        if (mask[i] == here) first = i;
#endif
    // Capped at the mask's size, so that one worker never gets the same processor twice. With mask
    // {0,1,2,3}, the caller on 2 and cpus 2, worker 0 gets 2 and 3, worker 1 wraps to 0 and 1, and
    // worker 2 shares 2 and 3 again.
    const std::size_t take = std::min(mask.size(), static_cast<std::size_t>(std::max(cpus, 1)));
    for (std::size_t i = 0; i < take; ++i)
        processors.push_back(mask[(first + static_cast<std::size_t>(worker) * take + i) % mask.size()]);
    return processors;
}

void use_processors(const std::vector<int>& processors) {
#if defined(__linux__)
    if (processors.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : processors) CPU_SET(cpu, &set);
    // The result is ignored: on failure the process keeps the mask it had.
    sched_setaffinity(0, sizeof set, &set);
#else
    (void)processors;
#endif
}

int affinity_processors_count() {
    const std::size_t count = caller_processors().size();
    return count > 0 ? static_cast<int>(count) : 1;
}

int usable_processors() {
    int count = static_cast<int>(std::thread::hardware_concurrency());
#if defined(__linux__)
    if (int affine = affinity_processors(); affine > 0) count = affine;
    // A quota can only lower the count, while the affinity count above replaces it.
    if (int quota = cgroup_processors(); quota > 0 && quota < count) count = quota;
#endif
    return count > 0 ? count : 1;
}

void run_behind_programs(long thread_id) {
#if defined(__linux__)
    // Both policies require a static priority of 0, hence the zeroed struct.
    struct sched_param none {};
    sched_setscheduler(static_cast<pid_t>(thread_id), SCHED_BATCH, &none);  // refused: SCHED_OTHER as before
#else
    (void)thread_id;
#endif
}

int run_as_programs_do() {
#if defined(__linux__)
    struct sched_param none {};
    // The policy survives fork and execve, so it must be reset here; under another policy nothing
    // is changed.
    if (sched_getscheduler(0) == SCHED_BATCH && sched_setscheduler(0, SCHED_OTHER, &none) != 0) return errno;
#endif
    return 0;
}
