/*
 * Maps format names to writers and puts a report into a file in one step. One name table serves
 * the lookup in both directions and the list for messages, and write_report hands the run to the
 * writer of the chosen format. check_report_file tries out the same temporary file that
 * write_report_file will need later. write_report_file fills that file beside the target and
 * renames it only when every byte was accepted, so a failure leaves an earlier report as it was.
 */
#include "judge/report/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "judge/report/text.hpp"

namespace {

// Indexed by the value of ReportFormat, so the order must be that of the enum. A name too many
// does not compile, but one too few leaves a null pointer at the end, which find_report_format
// would compare with.
constexpr const char* FORMAT_NAMES[REPORT_FORMAT_COUNT] = {"text", "json", "junit",
                                                           "tap",  "csv",  "gradescope"};

// "out/r.json" gives "out", "r.json" gives "." and "/r.json" gives "/", where cutting at the slash
// would leave an empty string.
std::string directory_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file beside path, named after it; -1 and errno on failure.
int make_temporary_beside(const std::string& path, std::string& temporary) {
    // In the target's own directory because rename cannot cross file systems. "out/r.json" gives
    // "out/.r.json.XXXXXX".
    temporary = directory_of(path) + "/." + base_name_of(path) + ".XXXXXX";
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer that ends in a
    // null character.
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd >= 0) {
        temporary = name.data();
        // Keeps a program started while the report is open from inheriting the descriptor.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return fd;
}

// Returns false so that a caller can report and return in one statement. The error number is a
// parameter because cleanup calls may change errno first.
bool report_error(std::string& error, const std::string& path, int number) {
    error = "cannot write the report '" + path + "': " + std::strerror(number);
    return false;
}

}  // namespace

const char* report_format_name(ReportFormat format) { return FORMAT_NAMES[static_cast<int>(format)]; }

// Leaves format untouched when no name matches; the match is exact, so "JSON" is not found.
bool find_report_format(std::string_view name, ReportFormat& format) {
    for (int f = 0; f < REPORT_FORMAT_COUNT; ++f) {
        if (name == FORMAT_NAMES[f]) {
            format = static_cast<ReportFormat>(f);
            return true;
        }
    }
    return false;
}

std::string report_format_names() {
    std::string names;
    for (const char* name : FORMAT_NAMES) names += (names.empty() ? "" : ", ") + std::string(name);
    return names;
}

void write_report(ReportFormat format, const RunRecord& run, std::FILE* out) {
    switch (format) {
        case ReportFormat::TEXT: write_text_report(run, out); return;
        case ReportFormat::JSON: write_json_report(run, out); return;
        case ReportFormat::JUNIT: write_junit_report(run, out); return;
        case ReportFormat::TAP: write_tap_report(run, out); return;
        case ReportFormat::CSV: write_csv_report(run, out); return;
        case ReportFormat::GRADESCOPE: write_gradescope_report(run, out); return;
    }
}

bool check_report_file(const std::string& path, std::string& error) {
    struct stat info {};
    // A temporary file beside a directory can be made without trouble, and only the rename after
    // the run would fail. A path that does not exist yet is fine, so a failing stat is no error.
    if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return report_error(error, path, EISDIR);
    std::string temporary;
    int fd = make_temporary_beside(path, temporary);
    if (fd < 0) return report_error(error, path, errno);
    close(fd);
    unlink(temporary.c_str());
    return true;
}

bool write_report_file(ReportFormat format, const RunRecord& run, const std::string& path,
                       std::string& error) {
    std::string temporary;
    int fd = make_temporary_beside(path, temporary);
    if (fd < 0) return report_error(error, path, errno);
    // mkstemp makes the file private; a report is as readable as any file the user makes.
    mode_t mask = umask(0);
    // The mask can only be read by setting it, so the second call puts the old one back. A mask of
    // 022 then gives the report mode 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::FILE* out = fdopen(fd, "wb");
    if (out == nullptr) {
        int number = errno;
        close(fd);
        unlink(temporary.c_str());
        return report_error(error, path, number);
    }
    write_report(format, run, out);
    // Buffered text may meet a full disk only at this flush, while ferror remembers a write that
    // failed earlier.
    bool ok = std::fflush(out) == 0 && std::ferror(out) == 0;
    // Saved before fclose, which may change errno.
    int number = errno;
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        number = errno;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        number = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return report_error(error, path, number);
    }
    return true;
}
