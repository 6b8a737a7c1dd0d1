// The front end: program-name test, option scan, help text, seeding, and the
// dispatch to exactly one mode.
#pragma once

#include "textio/textio.hpp"

inline constexpr char ASSIGNMENT_LABEL[] = "02";

struct CommandLine {
    const char* program_name;  // as invoked; "factref" when the vector is empty
    bool generator;            // -generate, or "gener" in the program name
    bool help;                 // -h
    bool big;                  // -big: the large-number variant
    bool seeded;               // -seed=N given
    unsigned seed;
    const char* bad_seed;  // the first -seed= argument that is not a valid N, if any
};

// Scans the arguments. Unknown arguments are ignored.
CommandLine parse_command_line(int argc, const char* const* argv);

// Runs one invocation on the given streams and returns the exit status.
// clock_seed is used in generator mode when no -seed=N is given.
int run_factref(const CommandLine& command, ByteSource& in, ByteSink& out, ByteSink& err,
                unsigned clock_seed);

// The nanoseconds of the real-time clock.
unsigned clock_seed();
