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

// Runs factref on input in process; what it writes lands in out and err.
int run_in_process(const CommandLine& command, const std::string& input, std::string& out, std::string& err) {
    MemoryStreams& streams = shared_streams();
    source_from_memory(streams.in, input.data(), input.size());
    sink_to_memory(streams.out, out);
    sink_to_memory(streams.err, err);
    int status = run_factref(command, streams.in, streams.out, streams.err, 0);
    sink_flush(streams.err);
    return status;
}

}  // namespace

std::mutex& reference_mutex() {
    static std::mutex mutex;
    return mutex;
}

void compute_expected(Variant variant, const std::string& input, Expected& expected) {
    expected.out.clear();
    expected.err.clear();
    auto start = std::chrono::steady_clock::now();
    int status = run_in_process(reference_command(variant), input, expected.out, expected.err);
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
    run_in_process(command, "", out, err);
    return out;
}
