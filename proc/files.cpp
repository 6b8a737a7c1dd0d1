/*
 * Finds programs along PATH and reads regular files from open descriptors; each search splits PATH
 * afresh, so a changed environment takes effect at once.
 */
#include "proc/files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

std::vector<std::string> search_path_dirs() {
    const char* search = std::getenv("PATH");
    const std::string dirs = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
    std::vector<std::string> found;
    for (std::size_t at = 0;;) {
        std::size_t colon = dirs.find(':', at);
        std::string dir = dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
        // "/bin::/usr" gives "/bin", ".", "/usr"; a PATH set to "" gives just ".".
        found.push_back(dir.empty() ? "." : dir);
        if (colon == std::string::npos) return found;
        at = colon + 1;
    }
}

bool is_executable_file(const std::string& path) {
    struct stat info {};
    // Directories often pass X_OK too, hence the type test; access checks the real uid, not the
    // effective one.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string find_in_path(const std::string& name) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : "";
    for (const std::string& dir : search_path_dirs()) {
        std::string path = dir + "/" + name;
        if (is_executable_file(path)) return path;
    }
    return "";
}

int read_regular_file(int fd, std::string& bytes, std::size_t most) {
    bytes.clear();
    struct stat info {};
    int error = fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EINVAL : 0;
    char block[1 << 16];
    // The size may pass most by up to a block: with most 10, a 20-byte file yields 20 bytes, so
    // size() > most marks an over-long file.
    while (error == 0 && bytes.size() <= most) {
        const ssize_t got = read(fd, block, sizeof block);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        bytes.append(block, static_cast<std::size_t>(got));
    }
    close(fd);
    // A read failing midway leaves no partial content.
    if (error != 0) bytes.clear();
    return error;
}

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}
