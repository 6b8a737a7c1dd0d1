#include "app/cli.hpp"

int main(int argc, char** argv) {
    CommandLine command = parse_command_line(argc, argv);
    StandardStreams& streams = standard_streams();
    // The clock is read only when it seeds the generator.
    unsigned seed = command.generator && !command.seeded && !command.help ? clock_seed() : 0;
    return run_factref(command, streams.in, streams.out, streams.err, seed);
}
