/*
 * Moves bytes between file descriptors or memory and the fixed buffers of the sources and sinks.
 * Reading goes through source_refill once a source's buffer has been consumed; writing gathers in
 * sink_write and reaches its destination through write_out. Both directions retry interrupted
 * calls and share wait_for for descriptors that are not ready. A sink has to be set up by
 * sink_to_fd or sink_to_memory before use, and flushed at the end, since no destructor writes out
 * what is still buffered.
 */
#include "textio/textio.hpp"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

void source_from_fd(ByteSource& source, int fd) {
    source.fd = fd;
    source.next = source.buffer;
    source.end = source.buffer;
    source.exhausted = false;
}

// The bytes are read in place, so they must outlive the source. With size 0, next equals end and
// the first peek already returns -1.
void source_from_memory(ByteSource& source, const void* data, std::size_t size) {
    source.fd = -1;
    source.next = static_cast<const unsigned char*>(data);
    source.end = source.next + size;
    source.exhausted = true;  // nothing beyond the given bytes
}

// The wanted event is tested first: POLLIN together with POLLHUP is READY, so data left behind by
// a closed pipe is still read before the hang-up counts.
PollOutcome poll_outcome(short revents, short wanted) {
    if ((revents & wanted) != 0) return PollOutcome::READY;
    if ((revents & POLLNVAL) != 0) return PollOutcome::GIVE_UP;
    if ((revents & (POLLHUP | POLLERR)) != 0) return PollOutcome::LAST_TRY;
    return PollOutcome::READY;  // nothing reported: trying again costs one call
}

// A descriptor left in non-blocking mode by the caller answers EAGAIN;
// waiting for it is what a blocking descriptor would have done. Some devices
// cannot be polled (macOS answers POLLNVAL for a terminal): those give up
// rather than spin.
static PollOutcome wait_for(int fd, short wanted) {
    pollfd entry{fd, wanted, 0};
    for (;;) {
        int ready = poll(&entry, 1, -1);
        if (ready > 0) return poll_outcome(entry.revents, wanted);
        if (ready < 0 && errno != EINTR) return PollOutcome::GIVE_UP;
    }
}

bool source_refill(ByteSource& source) {
    bool last_try = false;
    while (!source.exhausted) {
        ssize_t got = read(source.fd, source.buffer, sizeof source.buffer);
        if (got > 0) {
            source.next = source.buffer;
            source.end = source.buffer + got;
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A second EAGAIN after LAST_TRY gives up without polling, because poll would report
            // the same hang-up at once and the loop would spin.
            PollOutcome outcome = last_try ? PollOutcome::GIVE_UP : wait_for(source.fd, POLLIN);
            last_try = outcome == PollOutcome::LAST_TRY;
            if (outcome != PollOutcome::GIVE_UP) continue;
        }
        // Stays set, so later calls return false without another read.
        source.exhausted = true;  // end of input; a read error ends it too
    }
    return false;
}

void sink_to_fd(ByteSink& sink, int fd) {
    sink.fd = fd;
    sink.memory = nullptr;
    sink.flush_first = nullptr;
    sink.flush_each_write = false;
    sink.flush_each_line = false;
    sink.error = 0;
    sink.used = 0;
}

void sink_to_memory(ByteSink& sink, std::string& memory) {
    // The descriptor -1 is never written to, as write_out returns before its loop. The string must
    // outlive the sink and lacks the buffered bytes until a flush.
    sink_to_fd(sink, -1);
    sink.memory = &memory;
}

static void write_out(ByteSink& sink, const char* data, std::size_t size) {
    if (sink.memory != nullptr) {
        sink.memory->append(data, size);
        return;
    }
    bool last_try = false;
    while (size > 0 && sink.error == 0) {
        ssize_t put = write(sink.fd, data, size);
        if (put > 0) {
            data += put;
            size -= static_cast<std::size_t>(put);
            last_try = false;
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            PollOutcome outcome = last_try ? PollOutcome::GIVE_UP : wait_for(sink.fd, POLLOUT);
            last_try = outcome == PollOutcome::LAST_TRY;
            if (outcome == PollOutcome::GIVE_UP) sink.error = EIO;
        } else {
            // A write that returns 0 sets no errno, so EIO stands in and ends the loop.
            sink.error = put < 0 ? errno : EIO;
        }
    }
}

void sink_flush(ByteSink& sink) {
    if (sink.used == 0) return;
    // After a failure the output is lost anyway; later bytes are dropped.
    if (sink.error == 0) write_out(sink, sink.buffer, sink.used);
    // Emptied even after a failure: sink_put stores without looking at error and relies on this
    // for room.
    sink.used = 0;
}

void sink_write(ByteSink& sink, const char* data, std::size_t size) {
    if (sink.flush_first != nullptr) sink_flush(*sink.flush_first);
    if (sink.error != 0) return;
    // A block of 65536 bytes or more skips the buffer; flushing first keeps the bytes in order.
    if (sink.flush_each_write || size >= STREAM_BUFFER_SIZE) {
        sink_flush(sink);
        write_out(sink, data, size);
        return;
    }
    // With 65530 bytes used, 6 more still fit, while 10 force a flush and are then copied to the
    // start.
    if (size > STREAM_BUFFER_SIZE - sink.used) sink_flush(sink);
    std::memcpy(sink.buffer + sink.used, data, size);
    sink.used += size;
    if (sink.flush_each_line && std::memchr(data, '\n', size) != nullptr) sink_flush(sink);
}

void sink_write_text(ByteSink& sink, const char* text) { sink_write(sink, text, std::strlen(text)); }

void sink_write_uint(ByteSink& sink, std::uint64_t value) {
    // Enough for the largest value, 18446744073709551615, which has 20 digits; no terminator is
    // stored.
    char digits[20];
    char* start = digits + sizeof digits;
    // The body runs once even for 0, which gives "0".
    do {
        *--start = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    sink_write(sink, start, static_cast<std::size_t>(digits + sizeof digits - start));
}

void sink_write_int(ByteSink& sink, std::int64_t value) {
    if (value < 0) {
        sink_put(sink, '-');
        // Negate in unsigned arithmetic: -INT64_MIN does not exist.
        sink_write_uint(sink, 0 - static_cast<std::uint64_t>(value));
        return;
    }
    sink_write_uint(sink, static_cast<std::uint64_t>(value));
}

StandardStreams& standard_streams() {
    static StandardStreams streams;
    static bool ready = false;
    if (!ready) {
        source_from_fd(streams.in, STDIN_FILENO);
        sink_to_fd(streams.out, STDOUT_FILENO);
        sink_to_fd(streams.err, STDERR_FILENO);
        streams.err.flush_first = &streams.out;
        streams.err.flush_each_write = true;
        streams.out.flush_each_line = isatty(STDOUT_FILENO) != 0;
        ready = true;
    }
    return streams;
}
