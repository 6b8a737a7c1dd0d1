#include "judge/expected.hpp"

#include <chrono>
#include <memory>

#include "app/cli.hpp"

namespace {

// The streams are large records: they live on the heap, not on a thread's stack.
struct MemoryStreams {
    ByteSource in;
    ByteSink out;
    ByteSink err;
};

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
    std::unique_ptr<MemoryStreams> streams(new MemoryStreams);
    source_from_memory(streams->in, input.data(), input.size());
    sink_to_memory(streams->out, expected.out);
    sink_to_memory(streams->err, expected.err);
    auto start = std::chrono::steady_clock::now();
    int status = run_factref(reference_command(variant), streams->in, streams->out, streams->err, 0);
    sink_flush(streams->err);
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
    std::unique_ptr<MemoryStreams> streams(new MemoryStreams);
    source_from_memory(streams->in, "", 0);
    sink_to_memory(streams->out, out);
    sink_to_memory(streams->err, err);
    run_factref(command, streams->in, streams->out, streams->err, 0);
    sink_flush(streams->err);
    return out;
}
