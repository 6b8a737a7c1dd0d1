// The plain large-instance generator as a program, for timing
// factref -generate -big -seed=N against: srand(N), then the generator with
// the plain instance check (every j from 2 to 999,999 for each candidate, or
// with --primes-only only the primes). The instance goes to standard output;
// standard error gets what factref writes there: the mode message, then the
// progress dots and counters.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/reference/reference.hpp"

int main(int argc, char** argv) {
    BigWalk walk = BigWalk::every_integer;
    const char* seed_text = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--primes-only") == 0) {
            walk = BigWalk::primes_only;
        } else if (seed_text == nullptr) {
            seed_text = argv[i];
        } else {
            seed_text = nullptr;
            break;
        }
    }
    char* end = nullptr;
    unsigned long seed = seed_text == nullptr ? 0 : std::strtoul(seed_text, &end, 10);
    if (seed_text == nullptr || *seed_text < '0' || *seed_text > '9' || *end != '\0' || seed > 4294967295ul) {
        std::fprintf(stderr, "usage: %s [--primes-only] SEED (0 to 4294967295)\n", argv[0]);
        return 2;
    }
    ReferenceRun run = reference_generate_big(static_cast<unsigned>(seed), walk);
    std::fwrite(run.out.data(), 1, run.out.size(), stdout);
    std::string err = "Generate a random instance for HW02\n" + run.err;
    std::fwrite(err.data(), 1, err.size(), stderr);
    return std::fflush(stdout) == 0 ? run.status : 1;
}
