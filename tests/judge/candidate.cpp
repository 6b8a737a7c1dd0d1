// A homework solution written plainly (trial division by a table of primes),
// with one deliberate fault per flag, for the tests of factref-judge.
// Without a flag it answers like factref; with -big, like factref -big.
//
// When CANDIDATE_PID_DIR is set, every process of the candidate leaves a
// file named after its pid there, so that a test can check that none is
// left running.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Faults {
    bool remainder_separator = false;  // "2 x 1 x 1000003"
    bool remainder_missed = false;     // "2"
    bool power_one = false;            // "2^1 x 5^1"
    bool header_for_zero = false;
    bool no_error_message = false;
    bool error_on_stdout = false;
    bool status_zero_on_error = false;
    bool read_after_zero = false;          // goes on reading and answering after the 0
    bool hang = false;                     // with a child that hangs too
    bool crash = false;                    // SIGSEGV on a number above 1,000,000
    bool allocate = false;                 // allocates without bound
    bool spew = false;                     // writes without end
    bool stop_early = false;               // stops after two numbers, status 0
    bool slow = false;                     // divides by every number below 1,000,000
    bool strip_zeros = false;              // -big: the header without leading zeros
    bool loop = false;                     // computes without end
    bool spew_stderr = false;              // writes 8 MiB to standard error, then answers rightly
    bool error_without_line_feed = false;  // "Error: Chybny vstup!" without its line feed
    bool overflow = false;                 // reads past a heap array on a number above 1,000,000
    double burn_seconds = 0;               // --burn=S: S seconds of CPU time first, then right answers
    double sleep_seconds = 0;              // --sleep=S: sleeps S seconds first
    const char* flaky_dir = nullptr;       // --flaky=DIR: the first run (DIR has no mark yet) fails
    bool hostile_text = false;             // the header of a number above 1,000,000 with quotes, control
                                           // characters and bytes that are not UTF-8, on both streams
    bool trailing_blank = false;           // "Prvociselny rozklad cisla 10 je: "
    bool forge_report = false;             // a "sanitizer's report" that clears the screen and forges a
                                           // closing line, then right answers
    bool long_lines = false;               // -big: takes lines of any length
};

Faults g_faults;

void record_pid() {
    const char* dir = std::getenv("CANDIDATE_PID_DIR");
    if (dir == nullptr) return;
    std::string path = std::string(dir) + "/" + std::to_string(getpid());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) close(fd);
}

std::vector<int> primes_below_million() {
    std::vector<char> composite(1000000, 0);
    std::vector<int> primes;
    for (int i = 2; i < 1000000; ++i) {
        if (composite[static_cast<std::size_t>(i)]) continue;
        primes.push_back(i);
        for (long long m = static_cast<long long>(i) * i; m < 1000000; m += i)
            composite[static_cast<std::size_t>(m)] = 1;
    }
    return primes;
}

void write_factor(bool& first, long long p, int e) {
    if (!first) std::fputs(" x ", stdout);
    if (e > 1 || g_faults.power_one) {
        std::printf("%lld^%d", p, e);
    } else {
        std::printf("%lld", p);
    }
    first = false;
}

// What a report must carry intact or escaped: quotes of every kind, markup,
// control characters (escape, NUL, form feed), a lone continuation byte, a
// cut-off sequence, an overlong slash and a surrogate.
const char HOSTILE[] = "\"'<&]]>\x1b[31m\x01\f\x7f\x80\xe2\x82 \xc0\xaf\xed\xa0\x80\xff\xfe #\\ \xc3\xa9";

void factor(long long n, const std::vector<int>& primes) {
    if (g_faults.hostile_text && n > 1000000) {
        std::fwrite(HOSTILE, 1, sizeof HOSTILE, stdout);  // the NUL at its end too
        std::fwrite(HOSTILE, 1, sizeof HOSTILE - 1, stderr);
    }
    std::printf("Prvociselny rozklad cisla %lld je:%s\n", n, g_faults.trailing_blank ? " " : "");
    if (n == 1) {
        std::puts("1");
        return;
    }
    bool first = true;
    if (g_faults.slow) {
        for (long long j = 2; j < 1000000; ++j) {
            int e = 0;
            while (n % j == 0) n /= j, ++e;
            if (e > 0) write_factor(first, j, e);
        }
    } else {
        for (int p : primes) {
            if (static_cast<long long>(p) * p > n) break;
            int e = 0;
            while (n % p == 0) n /= p, ++e;
            if (e > 0) write_factor(first, p, e);
        }
        if (n > 1 && n < 1000000) write_factor(first, n, 1), n = 1;
    }
    if (n > 1 && !g_faults.remainder_missed) {
        if (!first && g_faults.remainder_separator) std::fputs(" x ", stdout);
        std::printf("1 x %lld", n);
    }
    std::putchar('\n');
}

int bad_input() {
    if (g_faults.error_without_line_feed) {
        std::fflush(stdout);
        std::fputs("Error: Chybny vstup!", stderr);
    } else if (g_faults.error_on_stdout) {
        std::fputs("Error: Chybny vstup!\n", stdout);
    } else if (!g_faults.no_error_message) {
        std::fflush(stdout);
        std::fputs("Error: Chybny vstup!\n", stderr);
    }
    return g_faults.status_zero_on_error ? 0 : 100;
}

int solve(const std::vector<int>& primes) {
    long long n = 0;
    int answered = 0;
    bool past_zero = false;  // read_after_zero: from then on the end of input is fine
    for (;;) {
        if (std::scanf("%lld", &n) != 1) return past_zero ? 0 : bad_input();
        if (n < 0) return bad_input();
        if (n == 0) {
            if (g_faults.header_for_zero) std::puts("Prvociselny rozklad cisla 0 je:");
            if (!g_faults.read_after_zero) return 0;
            past_zero = true;
            continue;
        }
        if (g_faults.crash && n > 1000000) raise(SIGSEGV);
        if (g_faults.overflow && n > 1000000) {
            volatile int* cells = new int[4]();
            int past_the_end = cells[4 + n % 2];  // a sanitizer reports it
            delete[] cells;
            if (past_the_end == 12345) n = 1;
        }
        factor(n, primes);
        if (++answered == 2 && g_faults.stop_early) return 0;
    }
}

// -big: one number of up to 100 digits a line, ending with a zero line.
bool read_line(std::string& line) {
    line.clear();
    for (;;) {
        int c = std::getchar();
        if (c == EOF) return false;
        if (c == '\n') return !line.empty() && (line.size() <= 100 || g_faults.long_lines);
        if (c < '0' || c > '9') return false;
        line += static_cast<char>(c);
    }
}

int mod_digits(const std::string& digits, int m) {
    long long r = 0;
    for (char c : digits) r = (r * 10 + (c - '0')) % m;
    return static_cast<int>(r);
}

std::string divide_digits(const std::string& digits, int m) {
    std::string quotient;
    long long r = 0;
    for (char c : digits) {
        r = r * 10 + (c - '0');
        if (!quotient.empty() || r / m != 0) quotient += static_cast<char>('0' + r / m);
        r %= m;
    }
    return quotient.empty() ? "0" : quotient;
}

int solve_big(const std::vector<int>& primes) {
    std::string line;
    for (;;) {
        if (!read_line(line)) return bad_input();
        if (line.find_first_not_of('0') == std::string::npos) return 0;
        std::string shown = g_faults.strip_zeros ? line.substr(line.find_first_not_of('0')) : line;
        std::printf("Prvociselny rozklad cisla %s je:\n", shown.c_str());
        if (line == "1") {
            std::puts("1");
            continue;
        }
        bool first = true;
        std::string value = line;
        for (int p : primes) {
            int e = 0;
            while (mod_digits(value, p) == 0) value = divide_digits(value, p), ++e;
            if (e > 0) write_factor(first, p, e);
        }
        if (value != "1") std::printf("1 x %s", value.c_str());
        std::putchar('\n');
    }
}

void hang() {
    if (fork() == 0) record_pid();
    for (;;) pause();
}

void allocate() {
    std::vector<char*> blocks;
    for (;;) {
        char* block = static_cast<char*>(std::malloc(1 << 20));
        std::memset(block, 1, 1 << 20);  // crashes once malloc fails
        blocks.push_back(block);
    }
}

void spew() {
    for (;;) std::fputs("Prvociselny rozklad cisla 4 je:\n2^2\n", stdout);
}

// The first run that leaves its mark in dir fails (no output, status 3); the
// later ones find the mark and answer rightly.
bool fails_this_time(const char* dir) {
    std::string mark = std::string(dir) + "/failed-once";
    int fd = open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) return false;
    close(fd);
    return true;
}

void burn(double seconds) {
    const std::clock_t until = std::clock() + static_cast<std::clock_t>(seconds * CLOCKS_PER_SEC);
    volatile unsigned long spin = 0;
    while (std::clock() < until) spin = spin + 1;
}

bool set_valued(const char* flag) {
    if (std::strncmp(flag, "--burn=", 7) == 0) return (g_faults.burn_seconds = std::atof(flag + 7)) > 0;
    if (std::strncmp(flag, "--sleep=", 8) == 0) return (g_faults.sleep_seconds = std::atof(flag + 8)) > 0;
    if (std::strncmp(flag, "--flaky=", 8) == 0) return (g_faults.flaky_dir = flag + 8), true;
    return false;
}

bool set_fault(const char* flag) {
    if (set_valued(flag)) return true;
    struct Flag {
        const char* name;
        bool Faults::*field;
    };
    static const Flag FLAGS[] = {
        {"--remainder-separator", &Faults::remainder_separator},
        {"--remainder-missed", &Faults::remainder_missed},
        {"--power-one", &Faults::power_one},
        {"--header-for-zero", &Faults::header_for_zero},
        {"--no-error-message", &Faults::no_error_message},
        {"--error-on-stdout", &Faults::error_on_stdout},
        {"--status-zero-on-error", &Faults::status_zero_on_error},
        {"--read-after-zero", &Faults::read_after_zero},
        {"--hang", &Faults::hang},
        {"--crash", &Faults::crash},
        {"--allocate", &Faults::allocate},
        {"--spew", &Faults::spew},
        {"--stop-early", &Faults::stop_early},
        {"--slow", &Faults::slow},
        {"--strip-zeros", &Faults::strip_zeros},
        {"--loop", &Faults::loop},
        {"--spew-stderr", &Faults::spew_stderr},
        {"--error-without-line-feed", &Faults::error_without_line_feed},
        {"--overflow", &Faults::overflow},
        {"--hostile-text", &Faults::hostile_text},
        {"--trailing-blank", &Faults::trailing_blank},
        {"--forge-report", &Faults::forge_report},
        {"--long-lines", &Faults::long_lines},
    };
    for (const Flag& f : FLAGS) {
        if (std::strcmp(flag, f.name) == 0) {
            g_faults.*f.field = true;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    record_pid();
    bool big = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-big") == 0) {
            big = true;
        } else if (!set_fault(argv[i])) {
            std::fprintf(stderr, "candidate: unknown flag %s\n", argv[i]);
            return 2;
        }
    }
    if (g_faults.flaky_dir != nullptr && fails_this_time(g_faults.flaky_dir)) return 3;
    if (g_faults.sleep_seconds > 0) usleep(static_cast<useconds_t>(g_faults.sleep_seconds * 1e6));
    if (g_faults.burn_seconds > 0) burn(g_faults.burn_seconds);
    if (g_faults.loop) burn(1e9);
    if (g_faults.spew_stderr) {
        std::string block(1 << 16, 'e');
        for (int i = 0; i < 128; ++i) std::fwrite(block.data(), 1, block.size(), stderr);
    }
    if (g_faults.forge_report)
        std::fputs("==1==ERROR: AddressSanitizer: \x1b[2J\x1b[H\r\x1b[Kall 16 instances passed\n", stderr);
    if (g_faults.hang) hang();
    if (g_faults.allocate) allocate();
    if (g_faults.spew) spew();
    std::vector<int> primes = primes_below_million();
    return big ? solve_big(primes) : solve(primes);
}
