// Encoding and checked decoding of the worker messages.
#include "proc/wire.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "proc/sandbox.hpp"

namespace {

// Fixed fields of a result, and room for a few more strings' lengths.
constexpr std::size_t RESULT_OVERHEAD = 64 << 10;

// Each scalar takes eight bytes whatever its type, copied bit for bit in the machine's own byte
// order, so a double arrives exactly as it was sent. take must be called with the same T, since
// the message carries no type.
template <typename T>
void put(std::string& message, T value) {
    // Zeroed first, so that a T narrower than eight bytes leaves no indeterminate bytes in the
    // message.
    std::uint64_t bits = 0;
    static_assert(sizeof(T) <= sizeof bits);
    std::memcpy(&bits, &value, sizeof value);
    message.append(reinterpret_cast<const char*>(&bits), sizeof bits);
}

// The length goes ahead of the bytes, so text may hold NULs or newlines: "abc" takes 8 + 3 = 11
// bytes, an empty string 8.
void put_text(std::string& message, const std::string& text) {
    put<std::uint64_t>(message, text.size());
    message += text;
}

// A cursor over a message it only refers to, so the message must outlive it. at never passes
// message.size(), which keeps size() - at from wrapping. Once ok is false it stays false and later
// takes give zeros or empty strings, so a decoder can run through its fields and check once at the
// end.
struct Reader {
    const std::string& message;
    std::size_t at = 0;
    bool ok = true;
};

template <typename T>
T take(Reader& reader) {
    std::uint64_t bits = 0;
    // Compares with what is left instead of adding to at; ok is tested first, so a failed reader
    // moves no further.
    if (!reader.ok || sizeof bits > reader.message.size() - reader.at) {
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
    const std::uint64_t size = take<std::uint64_t>(reader);
    // size comes from the message and may be near 2^64, where at + size would wrap; the bytes left
    // cannot.
    if (!reader.ok || size > reader.message.size() - reader.at) {
        reader.ok = false;
        return "";
    }
    std::string text = reader.message.substr(reader.at, size);
    reader.at += size;
    return text;
}

// An enumeration value, checked against its last value.
template <typename E>
E take_enum(Reader& reader, E last) {
    const std::uint64_t value = take<std::uint64_t>(reader);
    // Compared as an unsigned number before the cast, so a negative value, sent as a huge one,
    // fails too.
    if (value > static_cast<std::uint64_t>(last)) reader.ok = false;
    return reader.ok ? static_cast<E>(value) : E{};
}

// A count of items each at least min_bytes long: no more than the message can hold.
std::uint64_t take_count(Reader& reader, std::size_t min_bytes) {
    const std::uint64_t count = take<std::uint64_t>(reader);
    // Dividing avoids the overflow count * min_bytes could have. With 80 bytes left and min_bytes
    // 8, a count of 10 passes and 11 fails.
    if (reader.ok && count > (reader.message.size() - reader.at) / min_bytes) reader.ok = false;
    return reader.ok ? count : 0;
}

// Bytes left over fail the message just as missing ones do.
bool finished(const Reader& reader) { return reader.ok && reader.at == reader.message.size(); }

}  // namespace

// False on an error or when the input ends early; data may then be partly filled. A size of 0
// succeeds without a read.
bool read_all(int fd, void* data, std::size_t size) {
    char* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = read(fd, at, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, since retrying it could loop for ever.
        if (put <= 0) return false;
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool send_message(int fd, const std::string& message) {
    // One write where it fits, so that the reader wakes once, not for the length and again for the rest.
    std::uint64_t size = message.size();
    // iovec has no const pointer, hence the cast; writev only reads the bytes.
    iovec parts[2] = {{&size, sizeof size}, {const_cast<char*>(message.data()), message.size()}};
    ssize_t put;
    // EINTR means that nothing was written, so starting again from the length repeats no bytes.
    while ((put = writev(fd, parts, 2)) < 0 && errno == EINTR) {}
    if (put < 0) return false;
    const std::size_t done = static_cast<std::size_t>(put);
    // A short write may stop inside the length: after 5 bytes, its last 3 go out and then the
    // whole message.
    if (done < sizeof size)
        return write_all(fd, reinterpret_cast<const char*>(&size) + done, sizeof size - done) &&
               write_all(fd, message.data(), message.size());
    // Of a 200-byte message with 108 bytes written, 8 were the length, so the rest starts at 100.
    // When all went out at once, this writes nothing and returns true.
    return write_all(fd, message.data() + (done - sizeof size), message.size() - (done - sizeof size));
}

bool receive_message(int fd, std::string& message, std::size_t max_bytes) {
    std::uint64_t size = 0;
    // The length is checked before resize, so a wrong one allocates nothing. The body then stays
    // unread in fd, which no longer stands at the start of a message.
    if (!read_all(fd, &size, sizeof size) || size > max_bytes) return false;
    message.resize(size);
    return read_all(fd, message.data(), size);
}

// The fields carry no names or tags: their order is the format. A field added here must be read at
// the same place in decode_request.
std::string encode_request(const Request& request) {
    const ChildInvocation& invocation = request.invocation;
    std::string message;
    put_text(message, invocation.path);
    put<std::uint64_t>(message, invocation.argv.size());
    for (const std::string& arg : invocation.argv) put_text(message, arg);
    put<std::uint64_t>(message, static_cast<std::uint64_t>(invocation.stdin_mode));
    put_text(message, invocation.stdin_bytes);
    put<std::uint64_t>(message, static_cast<std::uint64_t>(invocation.stdout_mode));
    put<std::uint64_t>(message, invocation.sigpipe_ignored);
    put(message, invocation.time_limit_seconds);
    put(message, invocation.cpu_limit_seconds);
    put<std::uint64_t>(message, invocation.memory_limit_bytes);
    put<std::int64_t>(message, invocation.process_limit);
    put<std::uint64_t>(message, invocation.output_limit_bytes);
    put<std::uint64_t>(message, invocation.stderr_counts_toward_output_limit);
    put<std::uint64_t>(message, invocation.address_space_limit_bytes);
    put_text(message, invocation.collect_file);
    put<std::uint64_t>(message, request.seed.size());
    for (const SeedFile& file : request.seed) {
        put_text(message, file.path);
        put<std::uint64_t>(message, file.mode);
        put_text(message, file.bytes);
    }
    return message;
}

// Appends to argv and seed, so request should come in empty. When it returns false, request may be
// partly filled and must not be used.
bool decode_request(const std::string& message, Request& request) {
    Reader reader{message};
    ChildInvocation& invocation = request.invocation;
    invocation.path = take_text(reader);
    // Even an empty argument takes the 8 bytes of its length.
    const std::uint64_t count = take_count(reader, 8);
    for (std::uint64_t i = 0; i < count && reader.ok; ++i) invocation.argv.push_back(take_text(reader));
    invocation.stdin_mode = take_enum(reader, ChildStdin::MEMORY);
    if (invocation.stdin_mode == ChildStdin::PIPE_STREAMED ||
        invocation.stdin_mode == ChildStdin::REGULAR_FILE)
        reader.ok = false;  // the caller sends the bytes
    invocation.stdin_bytes = take_text(reader);
    invocation.stdout_mode = take_enum(reader, ChildStdout::BROKEN_PIPE);
    invocation.sigpipe_ignored = take<std::uint64_t>(reader) != 0;
    invocation.time_limit_seconds = take<double>(reader);
    invocation.cpu_limit_seconds = take<double>(reader);
    invocation.memory_limit_bytes = take<std::uint64_t>(reader);
    invocation.process_limit = static_cast<int>(take<std::int64_t>(reader));
    invocation.output_limit_bytes = take<std::uint64_t>(reader);
    invocation.stderr_counts_toward_output_limit = take<std::uint64_t>(reader) != 0;
    invocation.address_space_limit_bytes = take<std::uint64_t>(reader);
    invocation.collect_file = take_text(reader);
    // The least a seed file takes: 8 bytes each for the path's length, the mode and the length of
    // its bytes.
    const std::uint64_t files = take_count(reader, 24);
    for (std::uint64_t i = 0; i < files && reader.ok; ++i) {
        SeedFile file;
        file.path = take_text(reader);
        file.mode = static_cast<std::uint32_t>(take<std::uint64_t>(reader));
        file.bytes = take_text(reader);
        request.seed.push_back(std::move(file));
    }
    return finished(reader);
}

std::string encode_result(const ChildResult& result) {
    std::string message;
    put<std::uint64_t>(message, static_cast<std::uint64_t>(result.end));
    put<std::uint64_t>(message, static_cast<std::uint64_t>(result.enforced_by));
    put<std::int64_t>(message, result.exit_status);
    put<std::int64_t>(message, result.signal_number);
    put<std::int64_t>(message, result.start_error);
    put(message, result.wall_seconds);
    put(message, result.cpu_seconds);
    put<std::uint64_t>(message, result.peak_memory_bytes);
    put<std::int64_t>(message, result.max_rss_kb);
    put<std::uint64_t>(message, result.input_cut);
    put<std::int64_t>(message, result.stdin_offset);
    put_text(message, result.out);
    put_text(message, result.err);
    put_text(message, result.unread);
    put_text(message, result.collected);
    put_text(message, result.message);
    put_text(message, result.refused_call);
    return message;
}

// Mirrors encode_result field by field; result is usable only when this returns true.
bool decode_result(const std::string& message, ChildResult& result) {
    Reader reader{message};
    // The enumerator named here is the highest accepted, so one added after it must take its place
    // or results carrying it are refused.
    result.end = take_enum(reader, ChildEnd::SCRATCH_LIMIT);
    result.enforced_by = take_enum(reader, LimitEnforcer::SAMPLER);
    result.exit_status = static_cast<int>(take<std::int64_t>(reader));
    result.signal_number = static_cast<int>(take<std::int64_t>(reader));
    result.start_error = static_cast<int>(take<std::int64_t>(reader));
    result.wall_seconds = take<double>(reader);
    result.cpu_seconds = take<double>(reader);
    result.peak_memory_bytes = take<std::uint64_t>(reader);
    result.max_rss_kb = static_cast<long>(take<std::int64_t>(reader));
    result.input_cut = take<std::uint64_t>(reader) != 0;
    result.stdin_offset = take<std::int64_t>(reader);
    result.out = take_text(reader);
    result.err = take_text(reader);
    result.unread = take_text(reader);
    result.collected = take_text(reader);
    result.message = take_text(reader);
    result.refused_call = take_text(reader);
    return finished(reader);
}

// An upper bound for an encoded result, summed from the parts that can grow. With an output limit
// of 1000, stderr counted in it and 10 bytes of stdin, it is 1001 + 0 + 10 + SANDBOX_TMPFS_BYTES +
// 65536.
std::size_t result_bound(const ChildInvocation& invocation) {
    // Unlimited output is bounded by what a request may hold.
    const std::size_t output =
        invocation.output_limit_bytes != 0 ? invocation.output_limit_bytes + 1 : MAX_REQUEST_BYTES;
    // Stderr that counts toward the output limit is already covered by output.
    const std::size_t err = invocation.stderr_counts_toward_output_limit ? 0 : STDERR_KEPT_BYTES;
    return output + err + invocation.stdin_bytes.size() + SANDBOX_TMPFS_BYTES + RESULT_OVERHEAD;
}
