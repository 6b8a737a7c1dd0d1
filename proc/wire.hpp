// The messages between the caller and its workers: a 64-bit length, then
// fields of 64 bits and strings with their length. Every length is checked
// against what the message holds and against a bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "proc/child.hpp"

// A request holds the standard input: at most this much.
inline constexpr std::size_t MAX_REQUEST_BYTES = std::size_t{1} << 31;

// A file of the scratch seed: a path relative to the scratch, its mode and bytes.
struct SeedFile {
    std::string path;
    std::uint32_t mode = 0;  // a directory when S_ISDIR
    std::string bytes;
};

struct Request {
    ChildInvocation invocation;
    std::vector<SeedFile> seed;
};

// Every byte, or false on the end of the pipe or an error (EINTR retried).
bool read_all(int fd, void* data, std::size_t size);
bool write_all(int fd, const char* data, std::size_t size);
bool send_message(int fd, const std::string& message);
// False on the end of the pipe, an error or a length over max_bytes.
bool receive_message(int fd, std::string& message, std::size_t max_bytes);

std::string encode_request(const Request& request);
bool decode_request(const std::string& message, Request& request);
std::string encode_result(const ChildResult& result);
bool decode_result(const std::string& message, ChildResult& result);

// The largest result a run of invocation can give.
std::size_t result_bound(const ChildInvocation& invocation);
