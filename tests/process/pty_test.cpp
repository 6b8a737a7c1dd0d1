// factref on a terminal: the program runs with standard output and standard
// error on the slave side of a pseudo-terminal, as in an interactive shell,
// and standard input on a pipe that this program feeds line by line.
//
//   factref_pty_test [--no-memory-limit] CASE PROGRAM
//
// CASE is one of
//   solver, big-solver        the answer to "360" must arrive while the input
//                             stays open; after "0" the run ends with status 0
//                             and nothing more
//   generator, big-generator  everything written on the terminal equals what
//                             the same run writes into a pipe
//
// Exit status 0 when the case holds, 1 when it does not, 2 on a usage or
// system error. The child runs in a process group of its own, with a bound
// on time, memory and output; only that group is ever signalled. The
// terminal's output processing (OPOST) is off, so its bytes are exactly the
// program's bytes, without "\n" turned into "\r\n".
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "proc/child.hpp"

namespace {

constexpr double ANSWER_WAIT_SECONDS = 20;  // for an answer that should come at once
constexpr double RUN_LIMIT_SECONDS = 60;    // for a whole run
constexpr std::size_t OUTPUT_LIMIT_BYTES = 1 << 20;
constexpr rlim_t MEMORY_LIMIT_BYTES = rlim_t{1} << 30;

bool g_memory_limit = true;

double now_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

[[noreturn]] void system_failure(const char* what) {
    std::fprintf(stderr, "factref_pty_test: %s: %s\n", what, std::strerror(errno));
    std::exit(2);
}

// A started child: its stdout and stderr on the terminal read through
// `terminal`, its stdin the pipe written through `input` (-1 once closed).
struct Child {
    pid_t pid = -1;  // also its process group
    int terminal = -1;
    int input = -1;
    std::string seen;  // everything read from the terminal so far
    bool terminal_ended = false;
};

int open_terminal_slave(int& master) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) system_failure("posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0) system_failure("grantpt/unlockpt");
    const char* name = ptsname(master);
    if (name == nullptr) system_failure("ptsname");
    int slave = open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) system_failure("open the terminal slave");
    termios settings{};
    if (tcgetattr(slave, &settings) != 0) system_failure("tcgetattr");
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    if (tcsetattr(slave, TCSANOW, &settings) != 0) system_failure("tcsetattr");
    return slave;
}

std::vector<char*> argument_vector(const char* program, const std::vector<const char*>& arguments) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    return argv;
}

// In the child before exec: a group of its own, a memory bound, and SIGPIPE
// as a shell would leave it (this program ignores it, and exec keeps that).
void prepare_child() {
    setpgid(0, 0);
    signal(SIGPIPE, SIG_DFL);
    if (!g_memory_limit) return;
    rlimit limit{MEMORY_LIMIT_BYTES, MEMORY_LIMIT_BYTES};
    setrlimit(RLIMIT_AS, &limit);
}

Child start_child(const char* program, const std::vector<const char*>& arguments) {
    Child child;
    int slave = open_terminal_slave(child.terminal);
    int input_pipe[2];
    if (pipe(input_pipe) != 0) system_failure("pipe");
    std::vector<char*> argv = argument_vector(program, arguments);

    child.pid = fork();
    if (child.pid < 0) system_failure("fork");
    if (child.pid == 0) {
        prepare_child();
        if (dup2(input_pipe[0], STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0 ||
            dup2(slave, STDERR_FILENO) < 0)
            _exit(127);
        close(input_pipe[0]);
        close(input_pipe[1]);
        close(slave);
        close(child.terminal);
        execv(program, argv.data());
        _exit(127);
    }
    setpgid(child.pid, child.pid);  // either side may run first
    close(input_pipe[0]);
    close(slave);  // the terminal ends once the child's copies are closed
    child.input = input_pipe[1];
    return child;
}

void stop_child(Child& child) {
    if (child.pid > 0) kill(-child.pid, SIGKILL);
}

// Reads what the terminal has until `done` holds for child.seen, the
// terminal ends, or the deadline passes. Returns whether `done` held.
template <typename Done>
bool read_terminal_until(Child& child, double deadline, Done done) {
    while (!done(child.seen) && !child.terminal_ended) {
        double left = deadline - now_seconds();
        if (left <= 0) return false;
        pollfd entry{child.terminal, POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(left * 1000) + 1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) system_failure("poll");
        if (ready == 0) continue;
        char buffer[4096];
        ssize_t got = read(child.terminal, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // A terminal whose slave side is closed everywhere answers EIO.
        if (got <= 0) {
            child.terminal_ended = true;
            break;
        }
        child.seen.append(buffer, static_cast<std::size_t>(got));
        if (child.seen.size() > OUTPUT_LIMIT_BYTES) {
            std::fprintf(stderr, "factref_pty_test: more than %zu bytes of output\n", OUTPUT_LIMIT_BYTES);
            stop_child(child);
            std::exit(1);
        }
    }
    return done(child.seen);
}

void send_input(Child& child, const char* text) {
    std::size_t size = std::strlen(text);
    while (size > 0) {
        ssize_t put = write(child.input, text, size);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) system_failure("write to the child's input");
        text += put;
        size -= static_cast<std::size_t>(put);
    }
}

void close_input(Child& child) {
    if (child.input >= 0) close(child.input);
    child.input = -1;
}

// Reads the terminal to its end and reaps the child; returns the exit status,
// or -1 (with a message) when the run was ended by a signal or the time bound.
int finish_child(Child& child, double deadline) {
    close_input(child);
    read_terminal_until(child, deadline, [](const std::string&) { return false; });  // to its end
    int status = 0;
    for (;;) {
        pid_t reaped = waitpid(child.pid, &status, WNOHANG);
        if (reaped == child.pid) break;
        if (reaped < 0 && errno != EINTR) system_failure("waitpid");
        if (now_seconds() > deadline) {
            std::fprintf(stderr, "factref_pty_test: the run took longer than %.0f s\n", RUN_LIMIT_SECONDS);
            stop_child(child);
            waitpid(child.pid, &status, 0);
            return -1;
        }
        usleep(10000);
    }
    close(child.terminal);
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "factref_pty_test: ended by signal %d\n", WTERMSIG(status));
        return -1;
    }
    return WEXITSTATUS(status);
}

// Runs the program with empty input and both output streams merged into one
// pipe: the text a terminal must show, in that order.
std::string run_into_pipe(const char* program, const std::vector<const char*>& arguments) {
    ChildInvocation invocation;
    invocation.path = program;
    invocation.argv.push_back(program);
    invocation.argv.insert(invocation.argv.end(), arguments.begin(), arguments.end());
    invocation.stdin_mode = ChildStdin::REGULAR_FILE;
    invocation.stdin_file = "/dev/null";
    invocation.stdout_mode = ChildStdout::MERGED;
    invocation.time_limit_seconds = RUN_LIMIT_SECONDS;
    invocation.output_limit_bytes = OUTPUT_LIMIT_BYTES;
    if (g_memory_limit) invocation.address_space_limit_bytes = MEMORY_LIMIT_BYTES;
    const ChildResult result = run_child(invocation);
    if (result.end != ChildEnd::EXITED || result.exit_status != 0) {
        std::fprintf(stderr, "factref_pty_test: the run into a pipe did not end with status 0\n");
        std::exit(1);
    }
    return result.out;
}

std::string printable(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\r') {
            shown += "\\r";
        } else {
            shown += c;
        }
    }
    return "\"" + shown + "\"";
}

bool expect_text(const char* what, const std::string& seen, const std::string& expected) {
    if (seen == expected) return true;
    std::fprintf(stderr, "factref_pty_test: %s\n  expected %s\n  got      %s\n", what,
                 printable(expected).c_str(), printable(seen).c_str());
    return false;
}

// The solver answers each number as soon as its line is read: on a terminal
// nobody would otherwise see an answer before the input ends.
int check_solver(const char* program, const std::vector<const char*>& arguments) {
    const std::string answer = "Prvociselny rozklad cisla 360 je:\n2^3 x 3^2 x 5\n";
    Child child = start_child(program, arguments);
    send_input(child, "360\n");
    bool answered =
        read_terminal_until(child, now_seconds() + ANSWER_WAIT_SECONDS,
                            [&](const std::string& seen) { return seen.size() >= answer.size(); });
    if (!answered) {
        expect_text("the answer to 360 did not arrive while the input stayed open", child.seen, answer);
        stop_child(child);
        waitpid(child.pid, nullptr, 0);
        return 1;
    }
    bool ok = expect_text("the answer to 360", child.seen, answer);
    send_input(child, "0\n");
    int status = finish_child(child, now_seconds() + RUN_LIMIT_SECONDS);
    ok = expect_text("everything on the terminal", child.seen, answer) && ok;
    if (status != 0) {
        std::fprintf(stderr, "factref_pty_test: exit status %d, expected 0\n", status);
        ok = false;
    }
    return ok ? 0 : 1;
}

// A generator writes the same bytes on a terminal as into a pipe: every line
// complete, the final 0 included, and its progress in the same places.
int check_generator(const char* program, const std::vector<const char*>& arguments) {
    const std::string expected = run_into_pipe(program, arguments);
    if (expected.size() < 3 || expected.compare(expected.size() - 3, 3, "\n0\n") != 0) {
        std::fprintf(stderr, "factref_pty_test: the run into a pipe wrote no whole instance: %s\n",
                     printable(expected).c_str());
        return 1;
    }
    Child child = start_child(program, arguments);
    int status = finish_child(child, now_seconds() + RUN_LIMIT_SECONDS);
    bool ok = expect_text("the terminal's text", child.seen, expected);
    if (status != 0) {
        std::fprintf(stderr, "factref_pty_test: exit status %d, expected 0\n", status);
        ok = false;
    }
    return ok ? 0 : 1;
}

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: factref_pty_test [--no-memory-limit] solver|big-solver|generator|big-generator "
                 "PROGRAM\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    if (argc > first && std::strcmp(argv[first], "--no-memory-limit") == 0) {
        g_memory_limit = false;
        ++first;
    }
    if (argc != first + 2) usage();
    const std::string which = argv[first];
    const char* program = argv[first + 1];
    signal(SIGPIPE, SIG_IGN);  // a child that ends early must not end this program
    if (which == "solver") return check_solver(program, {});
    if (which == "big-solver") return check_solver(program, {"-big"});
    if (which == "generator") return check_generator(program, {"-generate", "-seed=42"});
    if (which == "big-generator") return check_generator(program, {"-generate", "-big", "-seed=7"});
    usage();
}
