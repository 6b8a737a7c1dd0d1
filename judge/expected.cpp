#include "judge/expected.hpp"

#include <chrono>

#include "app/cli.hpp"

namespace {

// The streams are large records (their buffers): one set serves every call,
// made once, since the calls are serialised by reference_mutex() anyway.
// Allocating them anew would map and unmap memory on every call, which in a
// process that starts children from several threads costs a flush of every
// processor's address translations.
struct MemoryStreams {
    ByteSource in;
    ByteSink out;
    ByteSink err;
};

MemoryStreams& shared_streams() {
    static MemoryStreams* streams = new MemoryStreams;
    return *streams;
}

CommandLine reference_command(Variant variant) {
    CommandLine command{};
    command.program_name = "factref";
    command.big = variant == Variant::BIG;
    return command;
}

}  // namespace

std::mutex& reference_mutex() {
    static std::mutex mutex;
    return mutex;
}

void compute_expected(Variant variant, const std::string& input, Expected& expected) {
    expected.out.clear();
    expected.err.clear();
    MemoryStreams& streams = shared_streams();
    source_from_memory(streams.in, input.data(), input.size());
    sink_to_memory(streams.out, expected.out);
    sink_to_memory(streams.err, expected.err);
    auto start = std::chrono::steady_clock::now();
    int status = run_factref(reference_command(variant), streams.in, streams.out, streams.err, 0);
    sink_flush(streams.err);
    expected.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The exit status as a parent sees it: -1 becomes 255.
    expected.status = status & 0xff;
}

std::string generate_with_factref(Variant variant, std::uint32_t seed) {
    CommandLine command = reference_command(variant);
    command.generator = true;
    command.seeded = true;
    command.seed = seed;
    std::string out;
    std::string err;
    MemoryStreams& streams = shared_streams();
    source_from_memory(streams.in, "", 0);
    sink_to_memory(streams.out, out);
    sink_to_memory(streams.err, err);
    run_factref(command, streams.in, streams.out, streams.err, 0);
    sink_flush(streams.err);
    return out;
}
