// Whether the program can start at all: a start that failed, or a run that
// ended with status 126 or 127 before reading anything because a path it
// needs is not in the sandbox's view, is one line for the whole run.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "judge/engine.hpp"
#include "proc/files.hpp"

namespace {

bool exists_here(const std::string& path) {
    struct stat info {};
    return !path.empty() && path[0] == '/' && stat(path.c_str(), &info) == 0;
}

std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The interpreter a "#!" line names, or empty.
std::string interpreter_of(const std::string& program) {
    std::ifstream file(program, std::ios::binary);
    std::string line;
    if (!std::getline(file, line) || line.rfind("#!", 0) != 0) return "";
    std::size_t start = line.find_first_not_of(" \t", 2);
    if (start == std::string::npos) return "";
    std::size_t end = line.find_first_of(" \t\r", start);
    return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string outside_view(const std::string& program, const std::string& path) {
    return "cannot start '" + program + "': " + path +
           " is not in the sandbox's view (--visible=" + shell_quoted(directory_of(path)) +
           " shows it, or --sandbox=off)";
}

// The path a shell or env names in a line such as "sh: 1: /x/python3: not
// found", "env: 'python3': No such file or directory" or "bash: ./p:
// /x/python3: bad interpreter: No such file or directory"; a bare name is
// looked for on PATH. Empty when the line names none.
std::string missing_path(std::string line) {
    const char* endings[] = {": not found", ": No such file or directory"};
    bool missing = false;
    for (const char* ending : endings) {
        std::size_t size = std::strlen(ending);
        if (line.size() > size && line.compare(line.size() - size, size, ending) == 0) {
            line.resize(line.size() - size);
            missing = true;
            break;
        }
    }
    if (!missing) return "";
    const std::string bad = ": bad interpreter";
    if (line.size() > bad.size() && line.compare(line.size() - bad.size(), bad.size(), bad) == 0)
        line.resize(line.size() - bad.size());
    std::size_t colon = line.rfind(": ");
    std::string word = colon == std::string::npos ? line : line.substr(colon + 2);
    if (word.size() >= 2 && (word[0] == '\'' || word[0] == '"') && word.back() == word[0])
        word = word.substr(1, word.size() - 2);
    if (word.empty()) return "";
    if (word.find('/') == std::string::npos) return find_in_path(word);
    return word[0] == '/' ? word : "";
}

}  // namespace

std::string cannot_start_line(const Setup& setup, const ChildResult& result) {
    const std::string& program = setup.options->program[0];
    if (result.end == ChildEnd::NOT_STARTED) {
        if (result.start_error == ENOENT) {
            std::string interpreter = interpreter_of(setup.path);
            if (!interpreter.empty() && !exists_here(interpreter))
                return "cannot start '" + program + "': its interpreter " + interpreter + " does not exist";
            if (setup.sandboxed) return outside_view(program, interpreter.empty() ? setup.path : interpreter);
        }
        return "cannot start '" + program +
               "': " + std::strerror(result.start_error != 0 ? result.start_error : ENOEXEC);
    }
    bool read_nothing = result.stdin_offset <= 0;
    if (!setup.sandboxed || result.end != ChildEnd::EXITED ||
        (result.exit_status != 126 && result.exit_status != 127) || !read_nothing)
        return "";
    std::size_t at = 0;
    while (at < result.err.size()) {
        std::size_t end = result.err.find('\n', at);
        if (end == std::string::npos) end = result.err.size();
        std::string path = missing_path(result.err.substr(at, end - at));
        if (exists_here(path)) return outside_view(program, path);
        at = end + 1;
    }
    return "";
}
