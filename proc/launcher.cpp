#include "proc/launcher.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr int MAX_LAUNCHERS = 1024;
pid_t g_launcher_pids[MAX_LAUNCHERS];
volatile int g_launcher_count = 0;  // 0 inside a launcher: it passes nothing on

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool read_all(int fd, char* data, std::size_t size) {
    while (size > 0) {
        ssize_t got = read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Messages: a 64-bit length, then fields of 64 bits and strings with their length.
template <typename T>
void put(std::string& message, T value) {
    std::uint64_t bits = 0;
    static_assert(sizeof(T) <= sizeof bits);
    std::memcpy(&bits, &value, sizeof value);
    message.append(reinterpret_cast<const char*>(&bits), sizeof bits);
}

void put_text(std::string& message, const std::string& text) {
    put<std::uint64_t>(message, text.size());
    message += text;
}

struct Reader {
    const std::string& message;
    std::size_t at = 0;
    bool ok = true;
};

template <typename T>
T take(Reader& reader) {
    std::uint64_t bits = 0;
    if (reader.at + sizeof bits > reader.message.size()) {
        reader.ok = false;
        return T{};
    }
    std::memcpy(&bits, reader.message.data() + reader.at, sizeof bits);
    reader.at += sizeof bits;
    T value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string take_text(Reader& reader) {
    std::uint64_t size = take<std::uint64_t>(reader);
    if (!reader.ok || size > reader.message.size() - reader.at) {
        reader.ok = false;
        return "";
    }
    std::string text = reader.message.substr(reader.at, size);
    reader.at += size;
    return text;
}

bool send_message(int fd, const std::string& message) {
    std::uint64_t size = message.size();
    return write_all(fd, reinterpret_cast<const char*>(&size), sizeof size) &&
           write_all(fd, message.data(), message.size());
}

bool receive_message(int fd, std::string& message) {
    std::uint64_t size = 0;
    if (!read_all(fd, reinterpret_cast<char*>(&size), sizeof size)) return false;
    message.resize(size);
    return read_all(fd, message.data(), size);
}

std::string encode_invocation(const ChildInvocation& invocation) {
    std::string message;
    put_text(message, invocation.path);
    put<std::uint64_t>(message, invocation.argv.size());
    for (const std::string& arg : invocation.argv) put_text(message, arg);
    put_text(message, invocation.stdin_file);
    put(message, invocation.time_limit_seconds);
    put<std::uint64_t>(message, invocation.memory_limit_bytes);
    put<std::uint64_t>(message, invocation.output_limit_bytes);
    return message;
}

bool decode_invocation(const std::string& message, ChildInvocation& invocation) {
    Reader reader{message};
    invocation.path = take_text(reader);
    std::uint64_t count = take<std::uint64_t>(reader);
    for (std::uint64_t i = 0; i < count && reader.ok; ++i) invocation.argv.push_back(take_text(reader));
    invocation.stdin_mode = ChildStdin::REGULAR_FILE;
    invocation.stdin_file = take_text(reader);
    invocation.stdout_mode = ChildStdout::PIPE;
    invocation.time_limit_seconds = take<double>(reader);
    invocation.memory_limit_bytes = take<std::uint64_t>(reader);
    invocation.output_limit_bytes = take<std::uint64_t>(reader);
    return reader.ok;
}

std::string encode_result(const ChildResult& result) {
    std::string message;
    put<std::int64_t>(message, static_cast<std::int64_t>(result.end));
    put<std::int64_t>(message, result.exit_status);
    put<std::int64_t>(message, result.signal_number);
    put<std::int64_t>(message, result.start_error);
    put(message, result.wall_seconds);
    put(message, result.cpu_seconds);
    put<std::int64_t>(message, result.max_rss_kb);
    put_text(message, result.out);
    put_text(message, result.err);
    return message;
}

bool decode_result(const std::string& message, ChildResult& result) {
    Reader reader{message};
    result.end = static_cast<ChildEnd>(take<std::int64_t>(reader));
    result.exit_status = static_cast<int>(take<std::int64_t>(reader));
    result.signal_number = static_cast<int>(take<std::int64_t>(reader));
    result.start_error = static_cast<int>(take<std::int64_t>(reader));
    result.wall_seconds = take<double>(reader);
    result.cpu_seconds = take<double>(reader);
    result.max_rss_kb = static_cast<long>(take<std::int64_t>(reader));
    result.out = take_text(reader);
    result.err = take_text(reader);
    return reader.ok;
}

[[noreturn]] void serve(int request_fd, int response_fd) {
    std::string message;
    while (receive_message(request_fd, message)) {
        ChildInvocation invocation;
        ChildResult result;
        if (decode_invocation(message, invocation)) {
            result = run_child(invocation);
        } else {
            result.start_error = EPROTO;
        }
        if (!send_message(response_fd, encode_result(result))) break;
    }
    _exit(0);
}

}  // namespace

bool start_launchers(int count, std::vector<Launcher>& launchers, std::string& error) {
    if (count > MAX_LAUNCHERS) count = MAX_LAUNCHERS;
    for (int i = 0; i < count; ++i) {
        int request[2];
        int response[2];
        if (pipe(request) != 0) {
            error = std::string("cannot make a pipe: ") + std::strerror(errno);
            return false;
        }
        if (pipe(response) != 0) {
            error = std::string("cannot make a pipe: ") + std::strerror(errno);
            close(request[0]);
            close(request[1]);
            return false;
        }
        pid_t pid = fork();
        if (pid < 0) {
            error = std::string("cannot start a launcher: ") + std::strerror(errno);
            for (int fd : {request[0], request[1], response[0], response[1]}) close(fd);
            return false;
        }
        if (pid == 0) {
            g_launcher_count = 0;
            for (const Launcher& earlier : launchers) {  // their ends belong to the judge
                close(earlier.request_fd);
                close(earlier.response_fd);
            }
            close(request[1]);
            close(response[0]);
            serve(request[0], response[1]);
        }
        close(request[0]);
        close(response[1]);
        launchers.push_back({pid, request[1], response[0]});
        g_launcher_pids[i] = pid;
        g_launcher_count = i + 1;
    }
    return true;
}

void stop_launchers(std::vector<Launcher>& launchers) {
    g_launcher_count = 0;
    for (Launcher& launcher : launchers) {
        close(launcher.request_fd);
        close(launcher.response_fd);
    }
    for (Launcher& launcher : launchers) {
        int status = 0;
        while (waitpid(launcher.pid, &status, 0) < 0 && errno == EINTR) {}
    }
    launchers.clear();
}

ChildResult run_in_launcher(Launcher& launcher, const ChildInvocation& invocation) {
    ChildResult result;
    std::string message;
    if (!send_message(launcher.request_fd, encode_invocation(invocation)) ||
        !receive_message(launcher.response_fd, message) || !decode_result(message, result)) {
        result = ChildResult{};
        result.start_error = EPIPE;
    }
    return result;
}

void interrupt_launchers() {
    int count = g_launcher_count;
    for (int i = 0; i < count; ++i) kill(g_launcher_pids[i], SIGINT);
}
