// Buffered byte streams for the solvers and generators.
//
// The routines of factref never touch stdio: they read from a ByteSource and
// write to ByteSinks, which are backed either by a file descriptor or by
// memory (for tests and fuzzing). Buffers have a fixed size, so memory never
// grows with the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t STREAM_BUFFER_SIZE = 1 << 16;

struct ByteSource {
    int fd;  // -1 for a source over memory
    const unsigned char* next;
    const unsigned char* end;
    bool exhausted;  // end of input (or a read error) has been seen
    unsigned char buffer[STREAM_BUFFER_SIZE];
};

struct ByteSink {
    int fd;                 // -1 for a sink into memory
    std::string* memory;    // destination of a memory sink
    ByteSink* flush_first;  // flushed before this sink writes (stdout before stderr)
    bool flush_each_write;  // unbuffered use: every write goes out at once
    bool flush_each_line;   // a terminal: every completed line goes out at once
    int error;              // errno of the first failed write, 0 while all went well
    std::size_t used;
    char buffer[STREAM_BUFFER_SIZE];
};

void source_from_fd(ByteSource& source, int fd);
void source_from_memory(ByteSource& source, const void* data, std::size_t size);
// Refills the buffer; returns false at end of input or after a read error.
bool source_refill(ByteSource& source);

// Returns the next byte without consuming it, or -1 at end of input.
inline int source_peek(ByteSource& source) {
    if (source.next == source.end && !source_refill(source)) return -1;
    return *source.next;
}

// Consumes and returns the next byte, or -1 at end of input.
inline int source_get(ByteSource& source) {
    if (source.next == source.end && !source_refill(source)) return -1;
    return *source.next++;
}

void sink_to_fd(ByteSink& sink, int fd);
void sink_to_memory(ByteSink& sink, std::string& memory);
void sink_flush(ByteSink& sink);
void sink_write(ByteSink& sink, const char* data, std::size_t size);
void sink_write_text(ByteSink& sink, const char* text);
void sink_write_uint(ByteSink& sink, std::uint64_t value);
void sink_write_int(ByteSink& sink, std::int64_t value);

inline void sink_put(ByteSink& sink, char c) {
    if (sink.used == STREAM_BUFFER_SIZE || sink.flush_each_write) {
        sink_write(sink, &c, 1);
        return;
    }
    sink.buffer[sink.used++] = c;
    if (c == '\n' && sink.flush_each_line) sink_flush(sink);
}

// What one wait for a non-blocking descriptor found, from the revents of
// poll for the wanted events (POLLIN or POLLOUT).
enum class PollOutcome {
    READY,     // try the read or write again
    LAST_TRY,  // hung up or failed: one more try shows what is left (data, end, EPIPE)
    GIVE_UP,   // the descriptor cannot be waited for (POLLNVAL): end of input, or a write failure
};
PollOutcome poll_outcome(short revents, short wanted);

// The process's standard streams. Standard error flushes standard output
// before each write, so results always precede a later message, and writes
// through at once. On a terminal standard output writes out every completed
// line, so that each answer shows while the input is still being typed;
// elsewhere it fills its whole buffer first.
struct StandardStreams {
    ByteSource in;
    ByteSink out;
    ByteSink err;
};
StandardStreams& standard_streams();
