// Helpers of the unit tests: routines run on streams over memory. The plain
// number theory and the check of factor lines come from the test oracle.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/reference/oracle.hpp"
#include "textio/textio.hpp"

struct Captured {
    std::string out;
    std::string err;
    int status;
};

// A source over a copy of the input and two sinks into strings. The streams
// are large (their buffers are inline), so they live on the heap.
struct MemoryStreams {
    std::string input;
    std::string out_text;
    std::string err_text;
    ByteSource in;
    ByteSink out;
    ByteSink err;
};

// out and err go to separate strings.
std::unique_ptr<MemoryStreams> separate_streams(const std::string& input);

// out and err share one string; err flushes out before it writes and writes
// through at once, as the standard streams do, so the string shows the order
// in which the bytes were sent.
std::unique_ptr<MemoryStreams> shared_streams(const std::string& input);

// Runs routine(in, out, err) and flushes both sinks.
template <typename Routine>
Captured run_captured(const std::string& input, Routine routine) {
    std::unique_ptr<MemoryStreams> s = separate_streams(input);
    int status = routine(s->in, s->out, s->err);
    sink_flush(s->out);
    sink_flush(s->err);
    return Captured{s->out_text, s->err_text, status};
}

template <typename Routine>
std::string run_interleaved(const std::string& input, Routine routine, int* status = nullptr) {
    std::unique_ptr<MemoryStreams> s = shared_streams(input);
    int result = routine(s->in, s->out, s->err);
    sink_flush(s->out);
    sink_flush(s->err);
    if (status != nullptr) *status = result;
    return s->out_text;
}

Captured run_solve_int64(const std::string& input);
Captured run_solve_big(const std::string& input);

// The two lines solve_int64 writes for one value.
std::string solve_int64_lines(std::int64_t n);

// A uniformly drawn value in [low, high].
std::uint64_t uniform(std::mt19937_64& rng, std::uint64_t low, std::uint64_t high);

// The text of the bad-input message.
inline const std::string BAD_INPUT = "Error: Chybny vstup!\n";
inline const std::string HEADER = "Prvociselny rozklad cisla ";

// Splits text into lines (each without its line feed). A final piece without
// a line feed is a line too.
std::vector<std::string> split_lines(const std::string& text);
