// Small file and descriptor helpers that proc/ and the layers above share:
// one PATH search, one close.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The directories of PATH in order ("/usr/local/bin:/usr/bin:/bin" when it
// is unset); an empty entry is the current directory, ".".
std::vector<std::string> search_path_dirs();

// Whether path is a regular file this process may execute.
bool is_executable_file(const std::string& path);

// The first executable regular file called name in the directories of PATH
// (as execvp finds it); empty when there is none. A name with a slash is
// not searched for: it is returned when it is executable.
std::string find_in_path(const std::string& name);

// The bytes of the regular file open on fd (read until its end, or until
// more than most bytes are in), and fd closed. 0, or the errno of a failed
// read, or EINVAL when fd is no regular file (a FIFO is never waited for).
int read_regular_file(int fd, std::string& bytes, std::size_t most);

// Closes fd when it is open and marks it closed (-1).
void close_fd(int& fd);
