// The progress line on a terminal: how many instances ended, how many
// failed, the time so far, and what it waits for.
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "judge/engine.hpp"
#include "judge/visible.hpp"

namespace {

// Something that has run this long is named on the line: the run waits for it.
constexpr double NAMED_AFTER_SECONDS = 1;

std::string planned_label(const PlannedRun& planned) {
    if (const TestCase* test_case = planned_case(planned))
        return planned_family_name(planned) + "/" + test_case->name;
    return planned_family_name(planned) + ":" + std::to_string(planned.seed);
}

// "; volume:3 31.0 s (CPU limit 80 s), 2 more": the instance that has run
// longest, its wall time so far (the judge sees the CPU time of a run only
// when it ends) and its CPU limit, and how many others have run for more
// than NAMED_AFTER_SECONDS; empty when nothing has run that long.
std::string waiting_text(const Pool& pool) {
    auto now = Clock::now();
    std::size_t longest = NOTHING_RUNNING;
    double longest_seconds = 0;
    std::size_t others = 0;
    {
        std::lock_guard<std::mutex> lock(pool.running_mutex);
        for (const RunningInstance& running : pool.running) {
            if (running.index == NOTHING_RUNNING) continue;
            double seconds = std::chrono::duration<double>(now - running.since).count();
            if (seconds < NAMED_AFTER_SECONDS) continue;
            if (longest != NOTHING_RUNNING) ++others;
            if (longest == NOTHING_RUNNING || seconds > longest_seconds) {
                longest = running.index;
                longest_seconds = seconds;
            }
        }
    }
    if (longest == NOTHING_RUNNING) return "";
    const PlannedRun& planned = (*pool.plan)[longest];
    char text[96];
    std::snprintf(text, sizeof text, " %.1f s (CPU limit %g s)", longest_seconds,
                  cpu_limit_for(*pool.setup->options, planned));
    std::string shown = "; " + visible_text(planned_label(planned)) + text;
    if (others > 0) shown += ", " + std::to_string(others) + " more";
    return shown;
}

// The columns of the terminal; a longer line would wrap, and the next one
// would not write over it.
std::size_t terminal_columns(std::FILE* err) {
    winsize size{};
    if (ioctl(fileno(err), TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

}  // namespace

void show_progress(std::FILE* err, const Pool& pool, double elapsed, bool final) {
    if (final) {
        std::fputs("\r\033[K", err);
    } else {
        char counts[96];
        std::snprintf(counts, sizeof counts, "%zu/%zu instances, %zu failed, %.1f s", pool.done.load(),
                      pool.plan->size(), pool.failed.load(), elapsed);
        std::string line = counts + waiting_text(pool);
        std::size_t columns = terminal_columns(err);
        if (line.size() >= columns) line.resize(columns - 1);
        std::fprintf(err, "\r%s\033[K", line.c_str());
    }
    std::fflush(err);
}
