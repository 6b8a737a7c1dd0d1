/*
 * Turns the argument vector into a CommandLine and then acts on it, with the caller's streams
 * passed in rather than opened here. Parsing only records what it finds, including a malformed
 * seed, and run_factref decides later what that means. Help comes first, then the seed complaint,
 * then one solver or generator writes to out while messages go to err. A write error left in out
 * after the final flush replaces whatever status that mode gave.
 */
#include "app/cli.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bignum/bignum.hpp"
#include "factor64/factor64.hpp"
#include "textio/status.hpp"

namespace {

constexpr char VERSION_LINE[] = "Version $Id: factref 795 2022-02-12 12:56:16Z qm $";

// A decimal number from 0 to 4294967295, digits only.
bool parse_seed(const char* text, unsigned& seed) {
    if (*text == '\0') return false;
    unsigned long long value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + static_cast<unsigned>(*text - '0');
        // Checking after each digit keeps value small enough that the next multiplication cannot
        // overflow 64 bits. For 4294967296 the last step gives 429496729 * 10 + 6, one over the
        // limit, and seed is left untouched.
        if (value > 4294967295ull) return false;
    }
    seed = static_cast<unsigned>(value);
    return true;
}

void write_help(ByteSink& err, const char* program_name) {
    sink_write_text(err, "Generator and reference solution of the HW");
    sink_write_text(err, ASSIGNMENT_LABEL);
    sink_write_text(err, "\n");
    sink_write_text(err, VERSION_LINE);
    sink_write_text(err, "\nUsage:\n");
    sink_write_text(err, program_name);
    sink_write_text(err,
                    " [-generate] [-h]\n"
                    "Generator is enabled by -generate argument and produce a random instance of the HW");
    sink_write_text(err, ASSIGNMENT_LABEL);
    sink_write_text(err,
                    "\nGenerator is also invoked if the program binary contains \"gener\" string, e.g., "
                    "using symbolic link such as generate\n"
                    "Otherwise a reference solution expects the input and produces the output as it is "
                    "required in the assigment of the ");
    sink_write_text(err, ASSIGNMENT_LABEL);
    sink_write_text(err,
                    "\n-h prints this help message\n"
                    "\nIn a case of any troubles report them to the teachers together with the '");
    sink_write_text(err, VERSION_LINE);
    sink_write_text(err, "'\n");
}

int report_write_failure(ByteSink& err, int error) {
    sink_write_text(err, WRITE_FAILURE_MESSAGE);
    // An error of 0 would make strerror describe success, so it is reported as EIO.
    sink_write_text(err, std::strerror(error != 0 ? error : EIO));
    sink_write_text(err, "\n");
    return EXIT_WRITE_FAILED;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
    CommandLine command{};
    command.program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "factref";
    // The search covers the whole of argv[0], directories included, so /opt/generic/factref also
    // selects the generator.
    command.generator = argc > 0 && argv[0] != nullptr && std::strstr(argv[0], "gener") != nullptr;
    // With -seed=1 -seed=x -seed=2 the scan keeps seed 2 and sets bad_seed to -seed=x, which makes
    // run_factref refuse the run despite the valid seeds.
    for (int i = argc - 1; i >= 1; --i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "-generate") == 0) {
            command.generator = true;
        } else if (std::strcmp(argument, "-h") == 0) {
            command.help = true;
        } else if (std::strcmp(argument, "-big") == 0) {
            command.big = true;
        } else if (std::strncmp(argument, "-seed=", 6) == 0) {
            unsigned seed = 0;
            if (!parse_seed(argument + 6, seed)) {
                command.bad_seed = argument;  // scanning backwards: ends on the first bad one
            } else if (!command.seeded) {
                command.seeded = true;  // scanning backwards: the last one given wins
                command.seed = seed;
            }
        }
    }
    return command;
}

int run_factref(const CommandLine& command, ByteSource& in, ByteSink& out, ByteSink& err,
                unsigned clock_seed) {
    // Tested before bad_seed, so -h prints the help and returns 0 even beside a malformed seed.
    if (command.help) {
        write_help(err, command.program_name);
        return 0;
    }
    if (command.bad_seed != nullptr) {
        sink_write_text(err, "factref: invalid argument '");
        sink_write_text(err, command.bad_seed);
        sink_write_text(err, "': the seed must be a decimal number from 0 to 4294967295\n");
        return EXIT_BAD_INPUT;
    }
    int status = 0;
    if (!command.generator) {
        status = command.big ? solve_big(in, out, err) : solve_int64(in, out, err);
    } else {
        std::srand(command.seeded ? command.seed : clock_seed);
        sink_write_text(err, "Generate a random instance for HW");
        sink_write_text(err, ASSIGNMENT_LABEL);
        sink_write_text(err, "\n");
        int written = command.big ? generate_big(out, err) : generate_int64(out);
        // Only a write failure survives from the generator's result; any other value becomes 0.
        status = written == EXIT_WRITE_FAILED ? EXIT_WRITE_FAILED : 0;
    }
    // The flush must precede the test of out.error, since the last bytes may fail only here.
    sink_flush(out);
    if (out.error != 0) return report_write_failure(err, out.error);
    return status;
}

unsigned clock_seed() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Nanoseconds stay below 1000000000 and so fit in unsigned; if the clock call fails, the
    // zeroed now yields 0.
    return static_cast<unsigned>(now.tv_nsec);
}
