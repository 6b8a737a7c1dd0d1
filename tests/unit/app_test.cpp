// The front end: option scan, program-name trigger, help text, seeding and
// dispatch, run on streams over memory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "app/cli.hpp"
#include "bignum/bignum.hpp"
#include "factor64/factor64.hpp"
#include "tests/reference/reference.hpp"
#include "tests/unit/support.hpp"

namespace {

using Args = std::vector<const char*>;

// Expected on the error stream in generator mode, ahead of what the generator itself writes there;
// the instance alone goes to the output stream.
const std::string MODE_MESSAGE = "Generate a random instance for HW02\n";

// The expected help, compared byte for byte, so its spelling must match the program's. Only the
// usage line varies: it repeats the name the program was called by.
std::string help_text(const std::string& program_name) {
    return "Generator and reference solution of the HW02\n"
           "Version $Id: factref 795 2022-02-12 12:56:16Z qm $\n"
           "Usage:\n" +
           program_name +
           " [-generate] [-h]\n"
           "Generator is enabled by -generate argument and produce a random instance of the HW02\n"
           "Generator is also invoked if the program binary contains \"gener\" string, e.g., using symbolic "
           "link such as generate\n"
           "Otherwise a reference solution expects the input and produces the output as it is required in "
           "the assigment of the 02\n"
           "-h prints this help message\n"
           "\n"
           "In a case of any troubles report them to the teachers together with the 'Version $Id: factref "
           "795 "
           "2022-02-12 12:56:16Z qm $'\n";
}

// What one run left behind: both streams apart, the status, and whether the input was touched.
struct AppRun {
    std::string out;
    std::string err;
    int status;
    bool input_read;  // whether any byte of the input was consumed
};

// Takes the same path as a real start: parse the arguments, run on memory streams, then collect
// the results. The fixed clock makes runs without a seed repeatable.
AppRun run_app(const Args& args, const std::string& input, unsigned clock = 12345) {
    // Args has no null pointer after its last element, unlike argv in main, so the parser has to
    // go by the count. For empty Args the count is 0.
    CommandLine command = parse_command_line(static_cast<int>(args.size()), args.data());
    std::unique_ptr<MemoryStreams> s = separate_streams(input);
    // Remembers the read position, so that a moved pointer afterwards shows that input was
    // consumed.
    const unsigned char* start = s->in.next;
    int status = run_factref(command, s->in, s->out, s->err, clock);
    // Both sinks are buffered; without the flushes out_text and err_text could lack the last
    // bytes.
    sink_flush(s->out);
    sink_flush(s->err);
    return AppRun{s->out_text, s->err_text, status, s->in.next != start};
}

struct ScanCase {
    Args args;
    bool generator;
    bool help;
    bool big;
};

TEST(CommandLine, OptionAndProgramNameTable) {
    // Options match exactly and with case: "-bigger", "-BIG" and "-big " set nothing. In the
    // program name, "gener" counts anywhere in the path, so "/opt/generic/solve" turns the
    // generator on through its directory, while "gene" is too short and "Generate" has the wrong
    // case. Repeated options change nothing.
    const ScanCase cases[] = {
        {{"factref"}, false, false, false},
        {{}, false, false, false},
        {{"factref", "-generate"}, true, false, false},
        {{"factref", "-h"}, false, true, false},
        {{"factref", "-big"}, false, false, true},
        {{"factref", "-h", "-generate", "-big"}, true, true, true},
        {{"factref", "-big", "-generate", "-h", "-generate", "-big", "-h"}, true, true, true},
        {{"factref", "--help", "-H", "-gen", "-generator", "-seed", "-Generate", "-help", "h", "generate"},
         false,
         false,
         false},
        {{"factref", "-big ", " -big", "-BIG", "-bigger"}, false, false, false},
        {{"generate"}, true, false, false},
        {{"./generator"}, true, false, false},
        {{"/opt/generic/solve"}, true, false, false},
        {{"regenerate-it"}, true, false, false},
        {{"/usr/bin/generate", "-h"}, true, true, false},
        {{"Generate"}, false, false, false},
        {{"/opt/Generic/solve"}, false, false, false},
        {{"gene"}, false, false, false},
        {{""}, false, false, false},
    };
    for (const ScanCase& c : cases) {
        std::string shown;
        for (const char* a : c.args) shown += std::string("\"") + a + "\" ";
        SCOPED_TRACE(shown);
        CommandLine command = parse_command_line(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(command.generator, c.generator);
        EXPECT_EQ(command.help, c.help);
        EXPECT_EQ(command.big, c.big);
        // Holds for the row with a bare "-seed" too: without the "=" it is an unknown option,
        // neither a seed nor a bad one.
        EXPECT_FALSE(command.seeded);
        EXPECT_EQ(command.bad_seed, nullptr);
    }
}

TEST(CommandLine, SeedTable) {
    struct SeedCase {
        Args args;
        bool seeded;
        unsigned seed;
    };
    // Leading zeros do not count towards the size, so a long run of them before 42 is still 42.
    // The largest seed is 4294967295, which is 2^32 - 1. When several seeds are given the last one
    // wins, even if it is 0.
    const SeedCase cases[] = {
        {{"factref", "-seed=0"}, true, 0},
        {{"factref", "-seed=7"}, true, 7},
        {{"factref", "-seed=007"}, true, 7},
        {{"factref", "-seed=000000000000000000000000042"}, true, 42},
        {{"factref", "-seed=4294967295"}, true, 4294967295u},
        {{"factref", "-seed=1", "-seed=2"}, true, 2},
        {{"factref", "-seed=3", "-generate", "-seed=0"}, true, 0},
        {{"factref", "-seed"}, false, 0},
        {{"factref", "seed=5"}, false, 0},
        {{"factref", "--seed=5"}, false, 0},
    };
    for (const SeedCase& c : cases) {
        SCOPED_TRACE(c.args.back());
        CommandLine command = parse_command_line(static_cast<int>(c.args.size()), c.args.data());
        EXPECT_EQ(command.seeded, c.seeded);
        // Without a seed the field has no meaning, so it is compared only when seeded is set.
        if (c.seeded) {
            EXPECT_EQ(command.seed, c.seed);
        }
        EXPECT_EQ(command.bad_seed, nullptr);
    }
}

TEST(CommandLine, BadSeedsAreRejectedWithAOneLineMessage) {
    // 4294967296 is one past the largest seed. 42949672950 is ten times that largest seed and
    // would wrap to 4294967286 in 32 bits, so the range has to be checked while the digits are
    // added up.
    const char* bad[] = {
        "-seed=",    "-seed=-1",         "-seed=+1", "-seed=x",    "-seed=4294967296",
        "-seed=12x", "-seed= 1",         "-seed=1 ", "-seed=0x10", "-seed=99999999999999999999999",
        "-seed=1.5", "-seed=42949672950"};
    for (const char* argument : bad) {
        SCOPED_TRACE(argument);
        // Puts the bad seed in different places: a good seed before or after it must not make up
        // for it, and it must be refused whichever mode is chosen.
        for (const Args& args :
             {Args{"factref", argument}, Args{"factref", "-generate", argument, "-seed=5"},
              Args{"factref", "-seed=5", argument, "-big"}, Args{"generate", "-big", argument}}) {
            AppRun run = run_app(args, "10\n0\n");
            EXPECT_EQ(run.status, 100);
            EXPECT_EQ(run.out, "");
            EXPECT_FALSE(run.input_read);
            EXPECT_NE(run.err.find(std::string("'") + argument + "'"), std::string::npos) << run.err;
            // One newline, which is also the last character, means exactly one line. So the
            // generator's mode message must not appear either: the seed is refused before the mode
            // starts.
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(run.err.back(), '\n');
        }
    }
}

TEST(RunFactref, HelpWinsOverEverything) {
    // Includes rows with a bad seed, which without -h would end with status 100; help must be
    // decided before the seed is looked at.
    const Args cases[] = {
        {"factref", "-h"},
        {"factref", "-generate", "-h"},
        {"factref", "-h", "-generate", "-big", "-seed=x"},
        {"factref", "-seed=", "-h"},
        {"factref", "-big", "-h", "-h"},
        {"./generate", "-h"},
        {"/opt/generic/solve", "-h", "-big"},
        {"/usr/local/bin/factref", "-h"},
    };
    for (const Args& args : cases) {
        SCOPED_TRACE(args[0]);
        AppRun run = run_app(args, "10\n0\n");
        // Help goes to the error stream, yet the status is 0. The expected text is built from
        // args[0], the name as called, path included.
        EXPECT_EQ(run.err, help_text(args[0]));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_FALSE(run.input_read);
    }
}

TEST(RunFactref, SolverRunsWithoutGeneratorMode) {
    const std::string lines =
        "Prvociselny rozklad cisla 10 je:\n2 x 5\n"
        "Prvociselny rozklad cisla 4 je:\n2^2\n";
    // None of these turns the generator on: there is a call without even a program name, a name in
    // the wrong case, options that are not known, and a seed, which has no effect on the solver.
    const Args cases[] = {
        {"factref"},
        {},
        {"Generate"},
        {"factref", "--help", "-H", "-gen", "-generator", "-seed"},
        {"factref", "-seed=77"},
    };
    for (const Args& args : cases) {
        // back() on an empty vector is undefined, and one row has no arguments.
        SCOPED_TRACE(args.empty() ? "no program name" : args.back());
        AppRun run = run_app(args, "10\n4\n0\n");
        EXPECT_EQ(run.out, lines);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
    // The line for 10 must still come out before the bad number ends the run: results are not held
    // back until the whole input has been checked.
    AppRun bad = run_app({"factref"}, "10\n-4\n");
    EXPECT_EQ(bad.out, "Prvociselny rozklad cisla 10 je:\n2 x 5\n");
    EXPECT_EQ(bad.err, BAD_INPUT);
    EXPECT_EQ(bad.status, 100);
}

TEST(RunFactref, BigSelectsTheLargeNumberSolver) {
    // "01" must come back with its zero, in the heading and as a factor, so the number is echoed
    // as it was written. The 0 line ends the input.
    AppRun run = run_app({"factref", "-big"}, "01\n12\n0\n");
    EXPECT_EQ(run.out,
              "Prvociselny rozklad cisla 01 je:\n1 x 01\n"
              "Prvociselny rozklad cisla 12 je:\n2^2 x 3\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
    // Input the 64-bit solver takes but the line-based one does not.
    AppRun bad = run_app({"factref", "-big", "-seed=3"}, "6 4\n0\n");
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, BAD_INPUT);
    EXPECT_EQ(bad.status, 100);
}

TEST(RunFactref, GeneratorUsesTheGivenSeedOrElseTheClock) {
    struct GenerateCase {
        Args args;
        unsigned clock;
        unsigned expected_seed;
    };
    // The expected seed is the clock only if no -seed was given. The last row has a seed of 0 with
    // a clock of 1234, so 0 must not be mistaken for "no seed".
    const GenerateCase cases[] = {
        {{"factref", "-generate"}, 1234, 1234},
        {{"generate"}, 99, 99},
        {{"/opt/generic/solve"}, 5, 5},
        {{"factref", "-generate", "-generate"}, 0, 0},
        {{"factref", "-generate", "-seed=77"}, 1234, 77},
        {{"factref", "-seed=1", "-generate", "-seed=0042"}, 1234, 42},
        {{"factref", "-seed=4294967295", "-generate"}, 1234, 4294967295u},
        {{"./generator", "-seed=0"}, 1234, 0},
    };
    for (const GenerateCase& c : cases) {
        SCOPED_TRACE(c.args.back());
        AppRun run = run_app(c.args, "junk that is never read", c.clock);
        EXPECT_EQ(run.out, reference_generate_int64(c.expected_seed));
        EXPECT_EQ(run.err, MODE_MESSAGE);
        EXPECT_EQ(run.status, 0);
        EXPECT_FALSE(run.input_read);
    }
    // The same seed writes the same instance again.
    EXPECT_EQ(run_app({"factref", "-generate", "-seed=31"}, "", 1).out,
              run_app({"factref", "-generate", "-seed=31"}, "", 2).out);
}

TEST(RunFactref, ModeMessageComesBeforeTheInstance) {
    int status = -1;
    // The temporary vector is gone after this statement, while the literals it points to stay. The
    // command may therefore keep pointers to the strings but not to the array.
    CommandLine command = parse_command_line(3, Args{"factref", "-generate", "-seed=8"}.data());
    // Both streams go into one text here, which shows their order; run_app keeps them apart and
    // could not.
    std::string text = run_interleaved(
        "",
        [&](ByteSource& in, ByteSink& out, ByteSink& err) { return run_factref(command, in, out, err, 0); },
        &status);
    EXPECT_EQ(text, MODE_MESSAGE + reference_generate_int64(8));
    EXPECT_EQ(status, 0);
}

TEST(RunFactref, GenerateBigWritesTheLargeInstanceAfterTheModeMessage) {
    // A seed whose instance takes few attempts with glibc's rand.
    const unsigned seed = 141;
    ReferenceRun expected = reference_generate_big(seed);
    AppRun run = run_app({"factref", "-big", "-generate", "-seed=141"}, "", 0);
    EXPECT_EQ(run.out, expected.out);
    EXPECT_EQ(run.err, MODE_MESSAGE + expected.err);
    EXPECT_EQ(run.status, 0);

    // With both streams into one file, each number precedes its counter.
    std::vector<std::string> numbers = split_lines(expected.out);
    // The progress starts at the first dot. What comes before is copied whole, so that a digit in
    // it is not taken for a counter.
    const std::size_t first_dot = expected.err.find('.');
    ASSERT_NE(first_dot, std::string::npos);
    std::string interleaved_expected = MODE_MESSAGE + expected.err.substr(0, first_dot);
    // A counter digit stands for a finished number: at '3' the text numbers[2] and a newline go in
    // first, then the '3' itself. Other characters are copied as they are.
    for (char c : expected.err.substr(first_dot)) {
        if (c >= '1' && c <= '5') interleaved_expected += numbers[static_cast<std::size_t>(c - '1')] + "\n";
        interleaved_expected += c;
    }
    // The instance ends with a 0 line, which has no counter and so is added after the loop.
    interleaved_expected += "0\n";
    // Generator mode comes from the program name this time, not from -generate, and must give the
    // same instance.
    CommandLine command = parse_command_line(3, Args{"generate", "-big", "-seed=141"}.data());
    int status = -1;
    std::string text = run_interleaved(
        "",
        [&](ByteSource& in, ByteSink& out, ByteSink& err) { return run_factref(command, in, out, err, 0); },
        &status);
    EXPECT_EQ(text, interleaved_expected);
    EXPECT_EQ(status, 0);
}

TEST(RunFactref, FailedOutputEndsWithAMessageAndStatusOne) {
    // On Linux each write to /dev/full fails with "no space left", which stands in for a full
    // disk.
    int full = open("/dev/full", O_WRONLY);
    if (full < 0) GTEST_SKIP() << "no /dev/full on this system";
    struct FailCase {
        Args args;
        long err_lines;  // the mode message and progress come before the failure message
    };
    // The solvers print just the failure message. The generator adds the mode message before it,
    // which makes 2 lines, and the large generator also a line of progress, which makes 3.
    const FailCase cases[] = {
        {{"factref"}, 1},
        {{"factref", "-big"}, 1},
        {{"factref", "-generate", "-seed=3"}, 2},
        {{"factref", "-generate", "-big", "-seed=175"}, 3},
    };
    for (const auto& [args, err_lines] : cases) {
        SCOPED_TRACE(args.back());
        CommandLine command = parse_command_line(static_cast<int>(args.size()), args.data());
        std::unique_ptr<MemoryStreams> s = separate_streams("10\n0\n");
        // Only the output stream goes to the full device; the error stream stays in memory, so the
        // failure message can be read.
        sink_to_fd(s->out, full);
        int status = run_factref(command, s->in, s->out, s->err, 0);
        // Only the error stream is flushed here: reporting the failed output is the job of
        // run_factref, whose status is already taken.
        sink_flush(s->err);
        EXPECT_EQ(status, EXIT_WRITE_FAILED);
        EXPECT_EQ(std::count(s->err_text.begin(), s->err_text.end(), '\n'), err_lines) << s->err_text;
        EXPECT_EQ(s->err_text.back(), '\n');
    }
    // The cases share this descriptor, so it is closed only after the last one.
    close(full);
}

}  // namespace
