// Buffered streams over memory and descriptors: contents and order of the
// bytes, and what a failed write does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>
#include <random>
#include <thread>

#include "factor64/factor64.hpp"
#include "tests/unit/support.hpp"
#include "textio/textio.hpp"

namespace {

TEST(ByteSource, MemoryGivesEveryByteThenEndOfInput) {
    // The length is passed because the text contains a zero byte, where a plain C string would
    // end.
    const std::string data("a\0\xff\n", 4);
    auto source = std::make_unique<ByteSource>();
    source_from_memory(*source, data.data(), data.size());
    EXPECT_EQ(source_peek(*source), 'a');
    EXPECT_EQ(source_get(*source), 'a');
    EXPECT_EQ(source_get(*source), 0);
    // Bytes come back as 0 to 255, so 0xff stays distinct from the -1 that marks the end of input.
    EXPECT_EQ(source_get(*source), 0xff);
    EXPECT_EQ(source_get(*source), '\n');
    EXPECT_EQ(source_peek(*source), -1);
    EXPECT_EQ(source_get(*source), -1);
    // The end of input is lasting: asking again gives -1 again.
    EXPECT_EQ(source_get(*source), -1);

    source_from_memory(*source, data.data(), 0);
    EXPECT_EQ(source_get(*source), -1);
}

TEST(ByteSource, DescriptorGivesEveryByteAcrossRefills) {
    std::mt19937_64 rng(7);
    // More than three buffers long and not a multiple of one, so the source has to refill several
    // times and the last refill is a partial one.
    std::string data(3 * STREAM_BUFFER_SIZE + 123, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), file), data.size());
    // The source reads the descriptor directly, past the buffer of stdio. The bytes must therefore
    // be flushed to the file and the position set back to the start first.
    std::fflush(file);
    std::rewind(file);
    auto source = std::make_unique<ByteSource>();
    source_from_fd(*source, fileno(file));
    std::string read;
    for (int c = source_get(*source); c >= 0; c = source_get(*source)) read += static_cast<char>(c);
    EXPECT_EQ(read.size(), data.size());
    // Comparing inside EXPECT_TRUE keeps the random bytes out of the failure message.
    EXPECT_TRUE(read == data);
    EXPECT_EQ(source_peek(*source), -1);
    std::fclose(file);
}

TEST(ByteSink, MemoryKeepsOrderAcrossSmallAndLargeWrites) {
    std::string text;
    auto sink = std::make_unique<ByteSink>();
    sink_to_memory(*sink, text);
    std::string expected;
    // big cannot fit into the buffer at all. almost can, but leaves room for at most two more
    // bytes, so the short writes after it have to get across a full buffer without loss or
    // reordering.
    const std::string big(STREAM_BUFFER_SIZE + 7, 'b');
    const std::string almost(STREAM_BUFFER_SIZE - 2, 'c');
    sink_put(*sink, 'x');
    sink_write_text(*sink, "yz");
    sink_write(*sink, big.data(), big.size());
    sink_write(*sink, almost.data(), almost.size());
    sink_write_text(*sink, "tail");
    for (int i = 0; i < 10; ++i) sink_put(*sink, static_cast<char>('0' + i));
    sink_flush(*sink);
    expected = "xyz" + big + almost + "tail0123456789";
    EXPECT_EQ(text.size(), expected.size());
    EXPECT_TRUE(text == expected);
    EXPECT_EQ(sink->error, 0);
}

TEST(ByteSink, IntegerTexts) {
    struct IntCase {
        std::int64_t value;
        const char* text;
    };
    // The smallest int64 value has no positive counterpart in that type, so writing it by negating
    // first would overflow.
    const IntCase cases[] = {
        {0, "0"},
        {7, "7"},
        {-7, "-7"},
        {1000000, "1000000"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const IntCase& c : cases) {
        std::string text;
        auto sink = std::make_unique<ByteSink>();
        sink_to_memory(*sink, text);
        sink_write_int(*sink, c.value);
        sink_flush(*sink);
        EXPECT_EQ(text, c.text);
    }
    std::string text;
    auto sink = std::make_unique<ByteSink>();
    sink_to_memory(*sink, text);
    // The largest uint64 value needs 20 digits. The zero after it must still give one digit, and
    // the blank shows where the first number ends.
    sink_write_uint(*sink, std::numeric_limits<std::uint64_t>::max());
    sink_put(*sink, ' ');
    sink_write_uint(*sink, 0);
    sink_flush(*sink);
    EXPECT_EQ(text, "18446744073709551615 0");
}

TEST(ByteSink, ErrorSinkFlushesTheOutputFirst) {
    // Both sinks write into one string, as stdout and stderr into one file.
    std::string shared;
    auto out = std::make_unique<ByteSink>();
    auto err = std::make_unique<ByteSink>();
    sink_to_memory(*out, shared);
    sink_to_memory(*err, shared);
    err->flush_first = out.get();
    err->flush_each_write = true;
    sink_write_text(*out, "result 1\n");
    sink_write_text(*out, "result 2\n");
    // Both results are still in the buffer of out at this point. Writing to err sends them on
    // first; without flush_first the message would come before them in the shared string.
    sink_write_text(*err, "message\n");
    sink_write_text(*out, "result 3\n");
    sink_flush(*out);
    EXPECT_EQ(shared, "result 1\nresult 2\nmessage\nresult 3\n");
}

// solve_int64 takes numbers separated by blanks, so 6 and 10 are answered before the x stops it;
// solve_big refuses such a line.
TEST(ByteSink, SolverResultsPrecedeItsLaterErrorMessage) {
    int status = 0;
    std::string text = run_interleaved(
        "6 10 x", [](ByteSource& in, ByteSink& out, ByteSink& err) { return solve_int64(in, out, err); },
        &status);
    EXPECT_EQ(text,
              "Prvociselny rozklad cisla 6 je:\n2 x 3\n"
              "Prvociselny rozklad cisla 10 je:\n2 x 5\n" +
                  BAD_INPUT);
    EXPECT_EQ(status, EXIT_BAD_INPUT);
}

// fd is -1 where the device does not exist, and the tests skip on that. The destructor closes the
// descriptor also when a test returns early.
struct DevFull {
    int fd = open("/dev/full", O_WRONLY);
    ~DevFull() {
        if (fd >= 0) close(fd);
    }
};

TEST(ByteSink, FailedWriteSetsTheErrorAndDropsLaterWrites) {
    DevFull full;
    if (full.fd < 0) GTEST_SKIP() << "no /dev/full on this system";
    auto sink = std::make_unique<ByteSink>();
    sink_to_fd(*sink, full.fd);
    sink_write_text(*sink, "lost\n");
    // The short text only sat in the buffer until now, so the failure appears at the flush and not
    // at the write.
    sink_flush(*sink);
    EXPECT_EQ(sink->error, ENOSPC);
    // The descriptor now leads to a file that would take every byte: nothing
    // written after the failure may reach it.
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    // dup2 makes the same descriptor number refer to the temporary file. The sink keeps using that
    // number, so a write it still attempted would now succeed and leave a trace.
    ASSERT_EQ(dup2(fileno(file), full.fd), full.fd);
    sink_write_text(*sink, "dropped\n");
    sink_put(*sink, 'x');
    sink_write_int(*sink, 12);
    sink_flush(*sink);
    // The first error is kept, even though the descriptor has become writable.
    EXPECT_EQ(sink->error, ENOSPC);
    EXPECT_EQ(std::ftell(file), 0);
    // The offset of the end is the size of the file, so 0 shows that no byte arrived.
    EXPECT_EQ(lseek(full.fd, 0, SEEK_END), 0);
    std::fclose(file);
}

TEST(ByteSink, WriteToAClosedDescriptorFails) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    // With both ends closed the number refers to nothing, so the write fails with EBADF. If only
    // the reading end were closed, it would raise SIGPIPE.
    close(fds[1]);
    auto sink = std::make_unique<ByteSink>();
    sink_to_fd(*sink, fds[1]);
    sink_write_text(*sink, "x");
    sink_flush(*sink);
    EXPECT_EQ(sink->error, EBADF);
}

TEST(ByteSink, DescriptorReceivesLargeOutputIntact) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    auto sink = std::make_unique<ByteSink>();
    sink_to_fd(*sink, fileno(file));
    std::string expected;
    // The numbers and line feeds add up to 168890 bytes, sent in very small writes.
    for (int i = 0; i < 30000; ++i) {
        sink_write_int(*sink, i);
        sink_put(*sink, '\n');
        expected += std::to_string(i) + "\n";
    }
    sink_flush(*sink);
    EXPECT_EQ(sink->error, 0);
    std::rewind(file);
    // The ten spare bytes make surplus output visible: fread would pick it up, and the resize to
    // the count read would leave a longer string than expected.
    std::string read(expected.size() + 10, '\0');
    read.resize(std::fread(read.data(), 1, read.size(), file));
    EXPECT_TRUE(read == expected);
    std::fclose(file);
}

TEST(ByteSink, LineFlushingWritesOutEachCompletedLine) {
    // After each step: what has gone out with and without line flushing.
    struct Step {
        const char* text;
        bool as_put;
        const char* out_by_line;
    };
    // A line feed sends out the whole buffer, not just the part up to it: after "de" and "f", the
    // text "g\nh" brings out "defg\nh" with the unfinished h. The "ij" then waits for the next
    // line feed.
    const Step steps[] = {
        {"abc", false, ""},
        {"\n", true, "abc\n"},
        {"de", false, "abc\n"},
        {"f", true, "abc\n"},
        {"g\nh", false, "abc\ndefg\nh"},
        {"ij", false, "abc\ndefg\nh"},
        {"\n\n", false, "abc\ndefg\nhij\n\n"},
    };
    // Without line flushing nothing may go out before the final flush; with it, the text grows as
    // the table says. Both end with the same bytes.
    for (bool by_line : {false, true}) {
        std::string text;
        auto sink = std::make_unique<ByteSink>();
        sink_to_memory(*sink, text);
        sink->flush_each_line = by_line;
        for (const Step& step : steps) {
            if (step.as_put) {
                sink_put(*sink, step.text[0]);
            } else {
                sink_write_text(*sink, step.text);
            }
            EXPECT_EQ(text, by_line ? step.out_by_line : "") << "after \"" << step.text << "\"";
        }
        sink_flush(*sink);
        EXPECT_EQ(text, "abc\ndefg\nhij\n\n");
    }
}

TEST(PollOutcome, EveryResultOfPollLeadsSomewhere) {
    struct PollCase {
        short revents;
        short wanted;
        PollOutcome outcome;
    };
    // The wanted event counts as ready even beside a hangup or an error. A hangup or error alone
    // allows one last try, so that the read or write itself reports the end. POLLNVAL gives up,
    // also with a hangup beside it.
    const PollCase cases[] = {
        {POLLIN, POLLIN, PollOutcome::READY},
        {POLLOUT, POLLOUT, PollOutcome::READY},
        {POLLIN | POLLHUP, POLLIN, PollOutcome::READY},  // data left after a hangup is read first
        {POLLHUP, POLLIN, PollOutcome::LAST_TRY},        // the read then returns 0
        {POLLERR, POLLIN, PollOutcome::LAST_TRY},
        {POLLHUP, POLLOUT, PollOutcome::LAST_TRY},  // the write then fails as it fails
        {POLLERR, POLLOUT, PollOutcome::LAST_TRY},
        {POLLOUT | POLLERR, POLLOUT, PollOutcome::READY},
        {POLLNVAL, POLLIN, PollOutcome::GIVE_UP},  // an unpollable device: never spin on it
        {POLLNVAL, POLLOUT, PollOutcome::GIVE_UP},
        {POLLNVAL | POLLHUP, POLLIN, PollOutcome::GIVE_UP},
        {0, POLLIN, PollOutcome::READY},
    };
    for (const PollCase& c : cases)
        EXPECT_EQ(poll_outcome(c.revents, c.wanted), c.outcome)
            << "revents " << c.revents << " wanted " << c.wanted;
}

// A pipe whose end under test is non-blocking, as a caller may leave a
// standard stream; the other end is driven by a thread after a pause, so
// that the stream first meets EAGAIN and has to wait.
struct NonBlockingPipe {
    // -1 marks an end that is not open. It stays in both places if pipe() fails, which the tests
    // check before they use the pipe.
    int fds[2] = {-1, -1};
    NonBlockingPipe(int non_blocking_end) {
        if (pipe(fds) != 0) return;
        // Adds O_NONBLOCK to the flags already set. The two ends have separate flags, so the other
        // end keeps blocking.
        fcntl(fds[non_blocking_end], F_SETFL, fcntl(fds[non_blocking_end], F_GETFL) | O_NONBLOCK);
    }
    ~NonBlockingPipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void close_end(int end) {
        close(fds[end]);
        // Forgetting the number keeps the destructor from closing it again, when it might already
        // belong to another file.
        fds[end] = -1;
    }
};

// If the pause is too short, the stream may find the other end ready and not have to wait, but the
// expected bytes stay the same.
void pause_briefly() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

TEST(ByteSource, NonBlockingPipeWaitsForDataAndEndsAtHangup) {
    // The empty string covers a writer that hangs up without sending a byte: the source must wait
    // and then report the end of input.
    for (const std::string& data : {std::string("360\n0\n"), std::string()}) {
        NonBlockingPipe p(0);
        ASSERT_GE(p.fds[0], 0);
        std::thread writer([&] {
            pause_briefly();
            EXPECT_EQ(write(p.fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
            p.close_end(1);  // the hangup comes together with the data
        });
        auto source = std::make_unique<ByteSource>();
        source_from_fd(*source, p.fds[0]);
        std::string read;
        for (int c = source_get(*source); c >= 0; c = source_get(*source)) read += static_cast<char>(c);
        // The thread uses p and data by reference, so it must finish before they go out of scope.
        writer.join();
        EXPECT_EQ(read, data);
        EXPECT_EQ(source_get(*source), -1);
    }
}

TEST(ByteSink, NonBlockingPipeWaitsForRoomThenFailsWhenTheReaderLeaves) {
    NonBlockingPipe p(1);
    ASSERT_GE(p.fds[1], 0);
    const std::string data(8 * STREAM_BUFFER_SIZE + 5, 'q');  // more than a pipe holds
    std::string received;
    std::thread reader([&] {
        pause_briefly();
        char buffer[4096];
        // read returns 0 only once the writing end is closed, and that ends the loop.
        for (ssize_t got; (got = read(p.fds[0], buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<std::size_t>(got));
    });
    auto sink = std::make_unique<ByteSink>();
    sink_to_fd(*sink, p.fds[1]);
    sink_write(*sink, data.data(), data.size());
    sink_flush(*sink);
    EXPECT_EQ(sink->error, 0);
    // Closing comes before the join: the reader waits for the hangup, so the other order would
    // block for good. received is looked at only after the join, when the thread no longer changes
    // it.
    p.close_end(1);
    reader.join();
    EXPECT_TRUE(received == data) << received.size() << " bytes of " << data.size();

    // Now the reader goes away while the writer waits for room.
    NonBlockingPipe q(1);
    ASSERT_GE(q.fds[1], 0);
    // By default SIGPIPE would end the test program when the reader is gone. Ignored, it lets the
    // write return EPIPE; the old handling is put back once the writing is over.
    void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
    // This thread closes the reading end without taking a byte. The data is more than the pipe
    // holds, so the writer is stuck waiting for room until the hangup wakes it.
    std::thread leaver([&] {
        pause_briefly();
        q.close_end(0);
    });
    sink_to_fd(*sink, q.fds[1]);
    sink_write(*sink, data.data(), data.size());
    sink_flush(*sink);
    leaver.join();
    signal(SIGPIPE, previous);
    EXPECT_EQ(sink->error, EPIPE);
}

TEST(SolveInt64Output, FailedOutputGivesTheWriteFailureStatus) {
    DevFull full;
    if (full.fd < 0) GTEST_SKIP() << "no /dev/full on this system";
    // A short output that fails only when flushed at the end, and one longer
    // than the buffer that fails on the way.
    std::string long_input;
    for (int i = 2; i < 20000; ++i) long_input += std::to_string(i) + "\n";
    // The last input also ends in a malformed x, and the write failure must still decide the
    // status.
    for (const std::string& input : {std::string("10\n0\n"), long_input + "0\n", long_input + "x\n"}) {
        std::unique_ptr<MemoryStreams> s = separate_streams(input);
        sink_to_fd(s->out, full.fd);
        EXPECT_EQ(solve_int64(s->in, s->out, s->err), EXIT_WRITE_FAILED);
        EXPECT_NE(s->out.error, 0);
    }
}

}  // namespace
