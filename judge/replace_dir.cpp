/*
 * Swaps a directory for a newly written one by renaming, so that the target changes only once its
 * successor is complete. A caller starts with begin_replacement, writes into the directory named
 * by fresh, then calls finish_replacement, or abandon_replacement to give up. The DirReplacement
 * carries the state between these calls, and an empty fresh means there is nothing left to clean
 * up.
 */
#include "judge/replace_dir.hpp"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A nonzero result from remove() makes nftw stop the walk there.
int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }

void remove_tree(const std::string& path) {
    // FTW_DEPTH visits a directory after its contents, since remove() takes only empty
    // directories. FTW_PHYS keeps the walk from following symbolic links: the link goes, its
    // target stays.
    if (!path.empty()) nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool holds_something(const std::string& dir) {
    DIR* handle = opendir(dir.c_str());
    // A directory that cannot be opened counts as full, so it is refused unless replace is set.
    if (handle == nullptr) return true;
    bool found = false;
    while (dirent* entry = readdir(handle)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            found = true;
            break;
        }
    }
    closedir(handle);
    return found;
}

// A new directory beside dir: ".NAME.WHAT-XXXXXX" in dir's parent.
bool make_beside(const std::string& dir, const char* what, std::string& made) {
    // Trailing slashes would leave an empty name: "sets/a/" becomes "sets/a", and with "new" the
    // pattern is "sets/.a.new-XXXXXX". Being in the same parent lets rename() work without
    // copying.
    std::string trimmed = dir;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::size_t slash = trimmed.rfind('/');
    std::string parent = slash == std::string::npos ? "." : trimmed.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    std::string pattern = parent + "/." + name + "." + what + "-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (mkdtemp(path.data()) == nullptr) return false;
    made = path.data();
    return true;
}

}  // namespace

bool begin_replacement(const std::string& dir, bool replace, DirReplacement& replacement,
                       std::string& error) {
    replacement.target = dir;
    struct stat info {};
    mode_t mode = 0777;
    if (stat(dir.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) {
            error = "'" + dir + "' is not a directory";
            return false;
        }
        if (holds_something(dir) && !replace) {
            error = "the directory '" + dir + "' is not empty (--force replaces what it holds)";
            return false;
        }
        mode = info.st_mode & 07777;
    } else {
        // umask() can only be read by setting it, so the old value is put back at once.
        mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    if (!make_beside(dir, "new", replacement.fresh)) {
        error = "cannot make a directory beside '" + dir + "': " + std::strerror(errno);
        return false;
    }
    // mkdtemp makes the directory with mode 0700; this gives it the old directory's mode, or the
    // one a plain mkdir would give.
    chmod(replacement.fresh.c_str(), mode);
    return true;
}

bool finish_replacement(DirReplacement& replacement, std::string& error) {
    const std::string& dir = replacement.target;
    std::string old;
    struct stat info {};
    if (stat(dir.c_str(), &info) == 0) {
        // rename() onto an empty directory replaces it.
        if (!make_beside(dir, "old", old) || rename(dir.c_str(), old.c_str()) != 0) {
            error = "cannot move the earlier set in '" + dir + "' aside: " + std::strerror(errno);
            // The directory made for the old set is still empty here, so rmdir is enough.
            if (!old.empty()) rmdir(old.c_str());
            abandon_replacement(replacement);
            return false;
        }
    }
    if (rename(replacement.fresh.c_str(), dir.c_str()) != 0) {
        error = "cannot put the set in place of '" + dir + "': " + std::strerror(errno);
        // The earlier set goes back to its place when the new one cannot take it.
        if (!old.empty()) rename(old.c_str(), dir.c_str());
        abandon_replacement(replacement);
        return false;
    }
    // Once renamed, the set no longer lives under its fresh name; clearing it makes a later
    // abandon_replacement do nothing. With no earlier set, old is empty and remove_tree returns at
    // once.
    replacement.fresh.clear();
    remove_tree(old);
    return true;
}

void abandon_replacement(DirReplacement& replacement) {
    remove_tree(replacement.fresh);
    replacement.fresh.clear();
}
