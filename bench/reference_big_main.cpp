// The plain large-number walk as a program, for timing factref -big against:
// reads lines of decimal digits (each ended by a line feed) until a line
// whose value is zero and writes for each the two lines of
// reference_lines_big, trying every j from 2 to 999,999 (or, with
// --primes-only, only the primes among them, the same output ten times
// sooner). A malformed line writes "Error: Chybny vstup!\n" and ends with
// status 100.
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/reference/reference.hpp"

namespace {

// One line of 1 to 100 digits ended by a line feed.
bool read_digit_line(std::string& line) {
    line.clear();
    for (;;) {
        int c = std::getchar();
        if (c >= '0' && c <= '9') {
            line += static_cast<char>(c);
            continue;
        }
        return c == '\n' && !line.empty() && line.size() <= 100;
    }
}

}  // namespace

int main(int argc, char** argv) {
    BigWalk walk = BigWalk::every_integer;
    if (argc == 2 && std::strcmp(argv[1], "--primes-only") == 0) {
        walk = BigWalk::primes_only;
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--primes-only] < INPUT\n", argv[0]);
        return 2;
    }
    std::string line;
    for (;;) {
        if (!read_digit_line(line)) {
            std::fflush(stdout);
            std::fputs("Error: Chybny vstup!\n", stderr);
            return 100;
        }
        if (line.find_first_not_of('0') == std::string::npos) break;
        std::string lines = reference_lines_big(line, walk);
        std::fwrite(lines.data(), 1, lines.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
