/*
 * Sets up streams over strings and runs the two solvers on them for the unit tests.
 * separate_streams builds the heap object that holds both the texts and the streams using them,
 * and shared_streams takes that object and points err at the string of out. The solver runs go
 * through run_captured, which flushes both sinks before the strings are read.
 */
#include "tests/unit/support.hpp"

#include "bignum/bignum.hpp"
#include "factor64/factor64.hpp"

std::unique_ptr<MemoryStreams> separate_streams(const std::string& input) {
    auto s = std::make_unique<MemoryStreams>();
    s->input = input;
    // The source reads the copy in the same object, so the caller's string may be a temporary.
    source_from_memory(s->in, s->input.data(), s->input.size());
    sink_to_memory(s->out, s->out_text);
    sink_to_memory(s->err, s->err_text);
    return s;
}

std::unique_ptr<MemoryStreams> shared_streams(const std::string& input) {
    auto s = separate_streams(input);
    sink_to_memory(s->err, s->out_text);
    s->err.flush_first = &s->out;
    s->err.flush_each_write = true;
    return s;
}

Captured run_solve_int64(const std::string& input) {
    return run_captured(
        input, [](ByteSource& in, ByteSink& out, ByteSink& err) { return solve_int64(in, out, err); });
}

Captured run_solve_big(const std::string& input) {
    return run_captured(input,
                        [](ByteSource& in, ByteSink& out, ByteSink& err) { return solve_big(in, out, err); });
}

std::string solve_int64_lines(std::int64_t n) {
    Captured run = run_solve_int64(std::to_string(n) + "\n0\n");
    if (run.status != 0 || !run.err.empty())
        return std::string("status ") + std::to_string(run.status) + ": " + run.err;
    return run.out;
}

std::uint64_t uniform(std::mt19937_64& rng, std::uint64_t low, std::uint64_t high) {
    // low must not be greater than high; the distribution requires it.
    return std::uniform_int_distribution<std::uint64_t>(low, high)(rng);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Moves past the line feed, so "a\n" gives one line and "a\n\n" gives "a" and an empty
        // one.
        start = end + 1;
    }
    return lines;
}
