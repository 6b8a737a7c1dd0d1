// The progress line on a terminal.
#include "judge/engine.hpp"

void show_progress(std::FILE* err, const Pool& pool, double elapsed, bool final) {
    if (final) {
        std::fputs("\r\033[K", err);
    } else {
        std::fprintf(err, "\r%zu/%zu instances, %zu failed, %.1f s\033[K", pool.done.load(),
                     pool.plan->size(), pool.failed.load(), elapsed);
    }
    std::fflush(err);
}
