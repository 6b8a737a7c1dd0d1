// A grading run: find the submissions, build and judge them all through one
// pool of workers, score them and write the class outputs. Also --merge.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "grade/internal.hpp"
#include "judge/options.hpp"
#include "judge/replace_dir.hpp"
#include "judge/visible.hpp"
#include "proc/processors.hpp"

namespace fs = std::filesystem;

namespace {

// Runs a whole grading, or merges the reports of earlier ones. grade_main checks options,
// submissions and outputs before it locks the outputs, makes a private directory and starts the
// shared workers; threads in grade_all then take submissions by index, and grade_one builds and
// judges each into its own StudentRecord. Scoring, feedback and reports follow once the threads
// have ended. merge_reports skips the judging and joins the same last steps. An interrupt sets
// g_interrupted, which the threads poll, and each way out must undo the locks, directories and
// handlers taken so far.
constexpr int MAX_WORKERS = 256;                 // a sandbox each
// Shared out by grade_main: the more submissions run at once, the fewer threads each one's judge
// gets.
constexpr std::size_t MAX_JUDGE_THREADS = 1024;  // over all the submissions judged at once

// The signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that ends the grading; 0: none.
volatile std::sig_atomic_t g_interrupted = 0;

// Keeps the first signal, since grade_main later ends the process by that one, but passes on every
// signal to stop the judging and kill what runs. This is signal context: anything added here must
// be async-signal-safe.
extern "C" void on_grade_interrupt(int signal) {
    if (g_interrupted == 0) g_interrupted = signal;
    interrupt_judging();
    kill_running_children();
    kill_worker_instances();
}

// Makes the directory that holds run/, build/ and inputs/ for this grading. dir is set only once
// mkdtemp has succeeded, so a caller can tell from an empty name that there is nothing to remove.
bool make_private_dir(std::string& dir, std::string& error) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/factref-grade.XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer that ends in a
    // null byte.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        error = std::string("cannot make a temporary directory: ") + std::strerror(errno);
        return false;
    }
    std::error_code fs_error;
    dir = fs::absolute(name.data(), fs_error).string();  // the sandbox binds it by this name
    for (const char* part : {"/run", "/build", "/inputs"}) mkdir((dir + part).c_str(), 0700);
    if (geteuid() == 0) {
        // Without a box a program runs as the caller; with one its directory
        // is seeded into the box's scratch: either way the programs' uid
        // must reach only its own directory, made 0755 inside run/ (0711).
        chmod(dir.c_str(), 0711);
        chmod((dir + "/run").c_str(), 0711);
    }
    return true;
}

// The families of the plan in order, with their planned instances.
std::vector<FamilyScore> planned_families(const std::vector<PlannedRun>& plan) {
    std::vector<FamilyScore> families;
    for (const PlannedRun& run : plan) {
        // Compares with the last family only, so the plan must keep the runs of a family together.
        // Runs A, A, B give A with 2 instances and B with 1; A, B, A would give A twice.
        if (families.empty() || families.back().name != planned_family_name(run)) {
            families.push_back(FamilyScore{});
            families.back().name = planned_family_name(run);
        }
        ++families.back().instances;
    }
    return families;
}

// Used for messages, and by same_grading as a comparison that also sees the order of the families.
std::string family_names(const ClassRecord& record) {
    std::string names;
    for (const FamilyPoints& family : record.families) names += (names.empty() ? "" : ", ") + family.family;
    return names;
}

// Finds an output that cannot be written before any submission is judged, rather than after a long
// run. It only looks and creates nothing; the later writes still report their own errors.
bool check_outputs(const GradeOptions& options, std::string& error) {
    for (const ClassReportRequest& request : options.reports) {
        // A request without a file goes to standard output.
        if (request.file.empty()) continue;
        fs::path parent = fs::path(request.file).parent_path();
        if (parent.empty()) parent = ".";
        struct stat info {};
        // The parent must be writable because the temporary file and the lock are created beside
        // the report. An existing directory of that name is refused, since a file cannot be
        // renamed over it.
        if (stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || access(parent.c_str(), W_OK) != 0 ||
            (stat(request.file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
            error = "cannot write the report '" + request.file + "'";
            return false;
        }
    }
    if (!options.feedback_dir.empty()) {
        fs::path parent = fs::path(options.feedback_dir).parent_path();
        if (parent.empty()) parent = ".";
        struct stat info {};
        if (access(parent.c_str(), W_OK) != 0 ||
            (stat(options.feedback_dir.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))) {
            error = "cannot write feedback into '" + options.feedback_dir + "'";
            return false;
        }
    }
    return true;
}

// What the grading threads share. The pointers are borrowed from grade_main, whose objects outlive
// the threads. A thread writes only the student at the index it took from next, so the students
// need no lock, but their vector must not be resized while threads run.
struct Grading {
    const GradeOptions* options;
    const std::vector<Submission>* submissions;
    std::vector<StudentRecord>* students;
    const std::vector<FamilyScore>* families;
    std::string private_dir;
    SharedWorkers* workers;
    SharedJudging* shared;
    const Tools* tools;
    std::string feedback_dir;  // the fresh directory the feedback is written into
    int judge_jobs = 1;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
};

// A long failing input the judge saved: kept beside the feedback, else
// dropped (the private directory goes); a secret one is never kept.
void settle_saved_inputs(const Grading& grading, const std::string& saved_dir, StudentRecord& student) {
    const std::string prefix = "saved in " + saved_dir + "/";
    const std::string& feedback = grading.feedback_dir;
    for (InstanceRecord& result : student.results) {
        // Short inputs are held in the text itself and need nothing; only a text that starts with
        // the judge's note of a saved file goes on.
        if (result.shown_input.rfind(prefix, 0) != 0) continue;
        std::string rest = result.shown_input.substr(prefix.size());  // "FILE (N bytes)"
        // For "a.txt (900 bytes)" file becomes "a.txt" and size "(900 bytes)".
        std::string file = rest.substr(0, rest.find(' '));
        std::string size = rest.substr(rest.find(' ') + 1);
        std::string from = saved_dir + "/" + file;
        // The file itself is left to go with the private directory; the record keeps just its
        // size, as in "(900 bytes), not kept".
        if (feedback.empty() || result.secret) {
            result.shown_input = size + ", not kept";
            continue;
        }
        // Inside the fresh feedback directory, so the kept inputs come into place, or are dropped,
        // together with the feedback files.
        std::string dir = feedback + "/" + student.name + ".inputs";
        std::error_code error;
        fs::create_directories(dir, error);
        fs::copy_file(from, dir + "/" + file, fs::copy_options::overwrite_existing, error);
        // Named as the student finds it, beside the feedback file.
        result.shown_input = "saved in " + student.name + ".inputs/" + file + " " + size;
    }
}

// Goes on behind each inserted text, so a replacement that contains the searched text is not
// replaced again without end. An empty search text would match at every position and is returned
// at once.
std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
    if (from.empty()) return text;
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// No path of the teacher's machine in what the student sees: the program
// as the student handed it in, the test directories by their names.
void name_as_the_student_knows(const Grading& grading, const Runnable& runnable, const std::string& run_dir,
                               StudentRecord& student) {
    const std::string own = joined(runnable.shown);
    for (InstanceRecord& result : student.results) {
        // The separator stands between the judge's options and the program. The 4 is its length,
        // so it stays and only the command after it is exchanged.
        std::size_t program = result.replay.find(" -- ");
        if (program != std::string::npos) result.replay = result.replay.substr(0, program + 4) + own;
        // A test directory /srv/tests/graphs turns "--replay=/srv/tests/graphs/x" into
        // "--replay=graphs/x".
        for (const std::string& dir : grading.options->judge.test_dirs)
            result.replay = replaced_all(result.replay, "--replay=" + dir + "/",
                                         "--replay=" + fs::path(dir).filename().string() + "/");
        for (std::string* text : {&result.detail, &result.hint, &result.differences})
            *text = replaced_all(*text, run_dir + "/", "./");
    }
    student.run_error = replaced_all(student.run_error, run_dir + "/", "./");
    // The run error quotes words of the real command; each becomes the first word of the command
    // as shown, so shown must not be empty when program has words.
    for (const std::string& word : runnable.program)
        student.run_error = replaced_all(student.run_error, "'" + word + "'", "'" + runnable.shown[0] + "'");
}

// Takes one submission through build, judging and clean-up of its texts, writing only to its own
// record. It returns early on an interrupt, a failed build or a judge that could not run; what is
// filled in until then is what the outputs show.
void grade_one(Grading& grading, std::size_t index) {
    const Submission& submission = (*grading.submissions)[index];
    StudentRecord& student = (*grading.students)[index];
    // Set before the first return, so that a record which gets no further still has its name.
    student.name = submission.name;
    if (g_interrupted != 0) return;
    // The planned counts are copied before the build, so a submission that fails to build is still
    // scored against every family's maximum.
    student.families = *grading.families;
    Runnable runnable;
    const std::string run_dir = grading.private_dir + "/run/" + submission.name;
    mkdir(run_dir.c_str(), 0755);
    // mkdir's mode is cut by the umask; chmod sets exactly 0755, so that programs under another
    // uid can enter.
    chmod(run_dir.c_str(), 0755);
    build_submission(submission, *grading.options, *grading.tools, grading.private_dir + "/build", run_dir,
                     *grading.workers, student.build, runnable);
    student.language = runnable.language;
    student.time_factor = runnable.time_factor;
    if (!student.build.ok || g_interrupted != 0) return;
    // A copy, since the fields below differ for each submission while other threads read the
    // shared options.
    JudgeOptions options = grading.options->judge;
    options.judge_name = "factref-judge";
    options.program = runnable.program;
    // Zero stands for no factor given; one set in the options wins over that of the language.
    if (options.time_factor == 0) options.time_factor = runnable.time_factor;
    options.shared = grading.shared;
    options.jobs = grading.judge_jobs;
    options.save_inputs_dir = grading.private_dir + "/inputs/" + submission.name;
    mkdir(options.save_inputs_dir.c_str(), 0700);
    RunRecord run;
    std::string error;
    if (!judge_program(options, nullptr, run, error)) {
        student.run_error = error;
        name_as_the_student_knows(grading, runnable, run_dir, student);
        return;
    }
    // When cannot_start is empty the first result must exist, as its detail gives the reason. The
    // results are cleared afterwards, so a program that never started shows one message instead of
    // a failure for each instance.
    if (run.ending == RunEnding::NOT_STARTED) {
        // The judge's one line; never the instances' "wrong output".
        student.run_error =
            !run.cannot_start.empty() ? run.cannot_start : "cannot start: " + run.results[0].detail;
        run.results.clear();
    }
    student.interrupted = run.ending == RunEnding::INTERRUPTED;
    for (FamilyScore& family : student.families) {
        // Matched by name, so a planned family the judge did not reach keeps its instances and
        // simply gains no passes.
        for (const FamilyRecord& ran : run.families) {
            if (ran.name == family.name) family.passed = ran.passed();
        }
    }
    student.results = std::move(run.results);
    // Done on both ways out of the judging, since an error text can hold private paths as well as
    // the results can.
    name_as_the_student_knows(grading, runnable, run_dir, student);
    for (InstanceRecord& result : student.results) {
        // A family is secret when its name is the last part of a secret directory's path. This
        // must come before settle_saved_inputs, which reads the flag to decide whether an input is
        // kept.
        for (const std::string& dir : grading.options->secret_tests)
            result.secret = result.secret || result.family == fs::path(dir).filename().string();
    }
    settle_saved_inputs(grading, options.save_inputs_dir, student);
}

void show_progress(const Grading& grading) {
    // The line rewrites itself with a carriage return and an erase sequence, which would only
    // clutter a log file.
    if (isatty(STDERR_FILENO) == 0) return;
    std::fprintf(stderr, "\r%zu/%zu submissions graded\033[K", grading.done.load(),
                 grading.submissions->size());
    std::fflush(stderr);
}

// Starts the threads and waits for all of them, so the caller may use the students freely once
// this returns.
void grade_all(Grading& grading, int concurrent) {
    std::vector<std::thread> threads;
    for (int t = 0; t < concurrent; ++t) {
        threads.emplace_back([&grading] {
            for (;;) {
                // The atomic increment gives each index to one thread only. The counter runs past
                // the end by one for each thread that finds nothing left, which is harmless as the
                // index is checked first.
                std::size_t i = grading.next++;
                if (i >= grading.submissions->size() || g_interrupted != 0) return;
                grade_one(grading, i);
                ++grading.done;
                show_progress(grading);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Clears the progress line, so that later output starts on an empty one.
    if (isatty(STDERR_FILENO) != 0) std::fputs("\r\033[K", stderr);
}

int worker_count(const GradeOptions& options) {
    return grading_workers(options.judge.jobs, options.judge.cpus, usable_processors());
}

// Every student's feedback into dir (the fresh directory of a replacement).
bool write_feedback_files(const ClassRecord& record, const std::string& dir, std::string& error) {
    for (const StudentRecord& student : record.students) {
        std::string path = dir + "/" + student.name + ".txt";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::string text = feedback_text(record, student);
        // The null check stands first, so fwrite never gets a missing file.
        bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        // Buffered text may fail only when it is flushed, so a failing fclose counts as a failed
        // write.
        if (file != nullptr && std::fclose(file) != 0) ok = false;
        if (!ok) {
            error = "cannot write '" + path + "': " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// The feedback directory written as a whole: it holds exactly this run's
// students once it is in place.
bool begin_feedback(const GradeOptions& options, DirReplacement& replacement, std::string& error) {
    // Without a feedback directory this succeeds and leaves replacement.fresh empty, which
    // finish_feedback takes as nothing to do.
    return options.feedback_dir.empty() || begin_replacement(options.feedback_dir, true, replacement, error);
}

bool finish_feedback(const ClassRecord& record, DirReplacement& replacement, std::string& error) {
    if (replacement.fresh.empty()) return true;
    if (!write_feedback_files(record, replacement.fresh, error)) {
        // One unwritten file drops the whole fresh directory, so a half-filled set never takes the
        // place of the earlier feedback.
        abandon_replacement(replacement);
        return false;
    }
    return finish_replacement(replacement, error);
}

// ---------------------------------------------------------------------------
// The locks on the outputs: ".NAME.lock" beside each, held with flock for
// the whole run and holding the holder's process id. A second grading into
// the same outputs is refused; a lock file that no process holds (its
// grading died) is taken over with one line.

struct OutputLocks {
    std::vector<std::pair<std::string, int>> held;  // the lock file, its descriptor
};

std::string lock_path(const std::string& output) {
    fs::path path(output);
    while (!path.empty() && path.filename().empty()) path = path.parent_path();  // "feedback/"
    // For out/class.csv this gives out/.class.csv.lock.
    return (path.parent_path() / ("." + path.filename().string() + ".lock")).string();
}

// Each name is removed while its descriptor still holds the lock, and the lock ends with the
// close. Clearing the list makes a second call do nothing.
void release_locks(OutputLocks& locks) {
    for (const auto& [path, fd] : locks.held) {
        unlink(path.c_str());
        close(fd);
    }
    locks.held.clear();
}

// Opens or creates the lock file, takes the flock without waiting and writes this process's id
// into it. On success the descriptor stays open in locks, as closing it would give up the lock; on
// failure it is closed here.
bool take_lock(const std::string& output, OutputLocks& locks, std::string& error) {
    const std::string path = lock_path(output);
    // Two outputs of one run can share a lock. flock treats a second open of the file as another
    // holder even within a process, so without this check the grading would refuse itself.
    for (const auto& held : locks.held)
        if (held.first == path) return true;
    // Not truncated here, because the text may be the id of a live holder. O_CLOEXEC keeps the
    // descriptor, and with it the lock, out of the programs started later; O_NOFOLLOW refuses a
    // symbolic link in place of the file.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "cannot lock '" + output + "': " + std::strerror(errno);
        return false;
    }
    char text[32] = {};
    // Read before the lock is tried, so that a refusal can name the process that holds it.
    ssize_t got = pread(fd, text, sizeof text - 1, 0);
    std::string holder = got > 0 ? std::string(text, static_cast<std::size_t>(got)) : "";
    holder = holder.substr(0, holder.find('\n'));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        error = "'" + output + "' is being written by another grading" +
                (holder.empty() ? std::string() : " (process " + holder + ")") + "; wait until it ends";
        return false;
    }
    // The lock was free although an id is in the file. A grading that ends in order removes its
    // lock file, so this one was left behind.
    if (!holder.empty()) {
        std::fprintf(stderr,
                     "factref-judge: taking over the lock on '%s' of a grading that is gone (process %s)\n",
                     visible_text(output).c_str(), visible_text(holder).c_str());
    }
    std::string mine = std::to_string(getpid()) + "\n";
    // Emptied first, so that no digits of a longer old id remain after the new one.
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, mine.data(), mine.size(), 0) != static_cast<ssize_t>(mine.size())) {
        error = "cannot lock '" + output + "': " + std::strerror(errno);
        close(fd);
        return false;
    }
    locks.held.push_back({path, fd});
    return true;
}

// Takes all the locks or none: when one is refused, those already taken are released before the
// error goes back.
bool lock_outputs(const GradeOptions& options, OutputLocks& locks, std::string& error) {
    std::vector<std::string> outputs;
    if (!options.feedback_dir.empty()) outputs.push_back(options.feedback_dir);
    for (const ClassReportRequest& request : options.reports)
        if (!request.file.empty()) outputs.push_back(request.file);
    for (const std::string& output : outputs) {
        if (!take_lock(output, locks, error)) {
            release_locks(locks);
            return false;
        }
    }
    return true;
}

// The notice (when the programs ran without a sandbox: before the table, or
// on stderr), the table, the reports and the exit status, for a graded or a
// merged class.
int finish(const ClassRecord& record, const GradeOptions& options, const std::string& notice) {
    std::string error;
    bool table = true;
    // Found out before anything is printed: if a report goes to standard output, the notice must
    // go to stderr, or it would end up inside the csv, json or html.
    for (const ClassReportRequest& request : options.reports) table = table && !request.file.empty();
    if (!notice.empty()) std::fprintf(table ? stdout : stderr, "%s\n", notice.c_str());
    table = true;
    for (const ClassReportRequest& request : options.reports) {
        if (!request.file.empty()) {
            if (!write_class_report(record, request.kind, request.file, error)) {
                std::fprintf(stderr, "factref-judge: %s\n", visible_text(error).c_str());
                // Stops at the first report that fails; those written before it stay in place.
                return GRADE_USAGE;
            }
            continue;
        }
        table = false;
        switch (request.kind) {
            case ReportKind::CSV: write_class_csv(record, stdout); break;
            case ReportKind::JSON: write_class_json(record, stdout); break;
            case ReportKind::HTML: write_class_html(record, stdout); break;
        }
    }
    if (table) write_class_table(record, stdout);
    // Output is buffered, so a full disk or a closed pipe may show only at the flush. Checked
    // before the exit status, which would otherwise claim a result nobody received.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "factref-judge: cannot write the standard output: %s\n", std::strerror(errno));
        return GRADE_USAGE;
    }
    // One student short of full marks decides the status; a class without students counts as full
    // marks.
    for (const StudentRecord& student : record.students) {
        if (!student.full_marks()) return GRADE_NOT_FULL;
    }
    return GRADE_FULL_MARKS;
}

int usage_error(const std::string& error) {
    std::fprintf(stderr, "factref-judge: %s\n", visible_text(error).c_str());
    return GRADE_USAGE;
}

// Replaces the default points of the named families, so record.families must be filled before. A
// family given twice keeps the last value. An unknown name is an error that lists the families of
// this run.
bool check_points(const GradeOptions& options, ClassRecord& record, std::string& error) {
    for (const FamilyPoints& given : options.points) {
        bool found = false;
        for (FamilyPoints& family : record.families) {
            if (family.family == given.family) {
                family.points = given.points;
                found = true;
            }
        }
        if (!found) {
            std::vector<const char*> names;
            for (const FamilyPoints& family : record.families) names.push_back(family.family.c_str());
            error = "--points names family '" + given.family + "', which is not in this run (" +
                    family_names(record) + ")" + did_you_mean(given.family, names);
            return false;
        }
    }
    return true;
}

// Which shard of how many a report holds: a report graded without --shard
// is the one part of one.
struct PartOfClass {
    int shard = 1;
    int shards = 1;
};

// A shard the report names that no --shard gives: false.
bool part_of(const ClassRecord& part, PartOfClass& of) {
    of = PartOfClass{};
    if (part.shard.empty()) return true;
    unsigned k = 0;
    unsigned n = 0;
    char rest = '\0';
    // The extra %c catches trailing text: "2/3" converts two items and is accepted, "2/3x"
    // converts three and is refused, as is "4/3" for k above n. The upper limit also bounds the
    // list check_parts sizes by n.
    if (std::sscanf(part.shard.c_str(), "%5u/%5u%c", &k, &n, &rest) != 2 || k < 1 || k > n ||
        n > static_cast<unsigned>(MAX_SHARDS))
        return false;
    of.shard = static_cast<int>(k);
    of.shards = static_cast<int>(n);
    return true;
}

// "part 2/3", "a whole class" or "part 2/3 of 7 submissions", for the lines
// naming a part that does not belong.
std::string part_description(const ClassRecord& part, bool with_size) {
    std::string text = part.shard.empty() ? "a whole class" : "part " + part.shard;
    if (with_size) text += " of " + std::to_string(part.class_size) + " submissions";
    return text;
}

// The same grading as first: variant, seed, count, families, points and scoring.
bool same_grading(const ClassRecord& part, const std::string& file, const ClassRecord& first,
                  const std::string& first_file, std::string& error) {
    if (part.variant != first.variant) {
        error = "'" + file + "' is a report of another variant than '" + first_file + "'";
        return false;
    }
    if (part.base_seed != first.base_seed || part.count != first.count) {
        error = "'" + file + "' was graded with another seed or count than '" + first_file + "'";
        return false;
    }
    bool same = family_names(part) == family_names(first) && part.scoring == first.scoring;
    // Runs only while the names and the scoring agree, so lists that differ are not walked by
    // index.
    for (std::size_t f = 0; same && f < part.families.size(); ++f)
        same = part.families[f].points == first.families[f].points;
    if (!same) error = "'" + file + "' has other families, points or scoring than '" + first_file + "'";
    return same;
}

// The parts must be the shards 1..N of one class of N, each once; with
// --merge-partial some may be missing, and the class is marked partial.
// On a part that does not fit: false and one line naming it.
bool check_parts(const GradeOptions& options, const std::vector<ClassRecord>& parts, std::string& partial,
                 std::string& error) {
    const std::vector<std::string>& files = options.merge;
    // Every shard text is checked first, so the later calls of part_of can leave their result
    // unread.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        PartOfClass of;
        if (!part_of(parts[i], of)) {
            error = "'" + files[i] + "' names no part of a class (shard '" + parts[i].shard + "')";
            return false;
        }
    }
    PartOfClass whole;
    part_of(parts[0], whole);
    // One slot for each shard number, with slot 0 unused. A slot holds the index of its file;
    // files.size(), which is no valid index, marks a shard not yet seen.
    std::vector<std::size_t> given(static_cast<std::size_t>(whole.shards) + 1, files.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // A partial class no longer tells which student came from which shard, so it cannot fill a
        // single slot.
        if (!parts[i].partial.empty()) {
            error = "'" + files[i] + "' is a partial class (" + parts[i].partial +
                    "): merge the parts it was made of";
            return false;
        }
        if (i > 0 && !same_grading(parts[i], files[i], parts[0], files[0], error)) return false;
        PartOfClass of;
        part_of(parts[i], of);
        // A class size of 0 is taken as not known and is not compared.
        bool sizes_differ = parts[i].class_size != 0 && parts[0].class_size != 0 &&
                            parts[i].class_size != parts[0].class_size;
        if (of.shards != whole.shards || sizes_differ) {
            error = "'" + files[i] + "' (" + part_description(parts[i], sizes_differ) +
                    ") is not a part of the class of '" + files[0] + "' (" +
                    part_description(parts[0], sizes_differ) + ")";
            return false;
        }
        // A reference into the list, so the assignment at the end of the loop records this file
        // for its shard.
        std::size_t& earlier = given[static_cast<std::size_t>(of.shard)];
        if (earlier != files.size()) {
            error = (whole.shards == 1 ? std::string("the whole class") : "part " + parts[i].shard) +
                    " is given twice: '" + files[earlier] + "' and '" + files[i] + "'";
            return false;
        }
        earlier = i;
    }
    std::string missing;
    std::string present;
    std::size_t missing_count = 0;
    // With shards 1 and 3 of 4 given, present is "1,3" and missing is "2,4": either the error
    // names parts 2,4 of 4, or partial becomes "shards 1,3 of 4".
    for (std::size_t k = 1; k < given.size(); ++k) {
        std::string& list = given[k] == files.size() ? missing : present;
        list += (list.empty() ? "" : ",") + std::to_string(k);
        missing_count += given[k] == files.size();
    }
    if (missing.empty()) return true;
    std::string of_n = " of " + std::to_string(whole.shards);
    if (!options.merge_partial) {
        error = (missing_count == 1 ? "part " : "parts ") + missing + of_n +
                (missing_count == 1 ? " is" : " are") +
                " missing from --merge (--merge-partial merges an incomplete class)";
        return false;
    }
    partial = "shards " + present + of_n;
    return true;
}

// How the parts were measured: their methods, each once, in order ("cgroup
// v1, sampling" when shards ran on machines that measure differently).
std::string merged_accounting(const std::vector<ClassRecord>& parts) {
    std::vector<std::string> methods;
    for (const ClassRecord& part : parts) {
        // The linear search keeps the order in which the methods first appear, which a sorted set
        // would lose.
        if (!part.accounting.empty() &&
            std::find(methods.begin(), methods.end(), part.accounting) == methods.end())
            methods.push_back(part.accounting);
    }
    std::string text;
    for (const std::string& method : methods) text += (text.empty() ? "" : ", ") + method;
    return text;
}

// Reads all the reports, checks that they fit together and joins their students into one record.
// No output is locked or written until every check has passed. The students are not scored again
// here: they keep the points that were read.
int merge_reports(const GradeOptions& options) {
    std::vector<ClassRecord> parts(options.merge.size());
    std::string error;
    for (std::size_t i = 0; i < options.merge.size(); ++i) {
        if (!read_class_json(options.merge[i], parts[i], error)) return usage_error(error);
    }
    std::string partial;
    if (!check_parts(options, parts, partial, error)) return usage_error(error);
    // The first part can stand for all in variant, seed, count, families, points and scoring,
    // since check_parts compared these. What belongs to a single part is cleared or replaced
    // below.
    ClassRecord merged = parts[0];
    merged.students.clear();
    merged.shard.clear();
    merged.partial = partial;
    merged.accounting = merged_accounting(parts);
    for (ClassRecord& part : parts) {
        for (StudentRecord& student : part.students) {
            // Student names become file names in the feedback directory, so two of the same name
            // would overwrite each other.
            for (const StudentRecord& earlier : merged.students) {
                if (earlier.name == student.name)
                    return usage_error("submission '" + student.name + "' is in two of the reports");
            }
            merged.students.push_back(std::move(student));
        }
    }
    // Sorted by name, so the result does not depend on the order of the files after --merge.
    std::sort(merged.students.begin(), merged.students.end(),
              [](const StudentRecord& a, const StudentRecord& b) { return a.name < b.name; });
    if (!check_outputs(options, error)) return usage_error(error);
    OutputLocks locks;
    if (!lock_outputs(options, locks, error)) return usage_error(error);
    DirReplacement feedback;
    if (!begin_feedback(options, feedback, error) || !finish_feedback(merged, feedback, error)) {
        release_locks(locks);
        return usage_error(error);
    }
    int status = finish(merged, options, "");
    release_locks(locks);
    return status;
}

}  // namespace

// A given number of jobs is only clamped; otherwise the processors are divided by what one program
// may use. 16 processors at 4 each give 4 workers; 2 at 4 each give 0, raised to 1. The max avoids
// a division by zero.
int grading_workers(int jobs, int cpus, int processors) {
    if (jobs <= 0) jobs = processors / std::max(cpus, 1);
    return std::clamp(jobs, 1, MAX_WORKERS);
}

// The order of the steps matters: what can be refused cheaply comes first, then locks, signal
// handlers, directories and workers. A failure after that undoes what was taken before it, which
// the error branches spell out one by one.
int grade_main(int argc, const char* const* argv) {
    GradeOptions options;
    std::string error;
    if (!parse_grade_options(argc, argv, options, error)) return usage_error(error);
    if (options.judge.help) {
        write_grade_help(stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
            return usage_error(std::string("cannot write to standard output: ") + std::strerror(errno));
        return GRADE_FULL_MARKS;
    }
    if (!options.merge.empty()) return merge_reports(options);

    std::vector<Submission> submissions;
    std::vector<PlannedRun> plan;
    std::vector<std::string> warnings;
    bool found = find_submissions(options.class_dir, options.judge.languages, submissions, warnings, error);
    // Printed before the result is looked at, so the warnings are seen even when the search
    // failed.
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "factref-judge: warning: %s\n", visible_text(warning).c_str());
    if (!found || !plan_runs(options.judge, plan, error)) return usage_error(error);
    std::size_t total = submissions.size();
    // Both ends come from the same formula, so the shards meet without gap or overlap: 10
    // submissions in 3 shards give 0 to 3, 3 to 6 and 6 to 10. Multiplying before dividing spreads
    // the remainder.
    std::size_t first =
        total * static_cast<std::size_t>(options.shard - 1) / static_cast<std::size_t>(options.shards);
    std::size_t last =
        total * static_cast<std::size_t>(options.shard) / static_cast<std::size_t>(options.shards);
    submissions = std::vector<Submission>(submissions.begin() + static_cast<std::ptrdiff_t>(first),
                                          submissions.begin() + static_cast<std::ptrdiff_t>(last));

    ClassRecord record;
    record.variant = options.judge.variant;
    record.base_seed = options.judge.base_seed;
    record.count = options.judge.count;
    record.judge_version = FACTREF_JUDGE_VERSION;
    record.scoring = options.scoring;
    // The size of the whole class, not of this shard; check_parts compares it to see that the
    // parts belong together.
    record.class_size = total;
    if (options.shards > 1)
        record.shard = std::to_string(options.shard) + "/" + std::to_string(options.shards);
    std::vector<FamilyScore> families = planned_families(plan);
    for (const FamilyScore& family : families)
        record.families.push_back({family.name, DEFAULT_FAMILY_POINTS});
    for (const std::string& dir : options.secret_tests)
        record.secret_families.push_back(fs::path(dir).filename());
    if (!check_points(options, record, error) || !check_outputs(options, error)) return usage_error(error);
    OutputLocks locks;
    if (!lock_outputs(options, locks, error)) return usage_error(error);

    Grading grading;
    grading.options = &options;
    grading.submissions = &submissions;
    // Sized once before the threads start, as each writes to its element by index.
    std::vector<StudentRecord> students(submissions.size());
    grading.students = &students;
    grading.families = &families;
    // The handlers come first: a Ctrl-C from now on removes the private
    // directory before the grading dies by it.
    SignalActions saved_signals;
    install_signal_handlers(saved_signals, on_grade_interrupt);
    DirReplacement feedback;
    if (!make_private_dir(grading.private_dir, error) || !begin_feedback(options, feedback, error)) {
        restore_signal_handlers(saved_signals);
        // The name is empty if the directory could not be made, and otherwise must be removed, as
        // when only the feedback failed to begin.
        if (!grading.private_dir.empty()) fs::remove_all(grading.private_dir);
        release_locks(locks);
        return usage_error(error);
    }
    grading.feedback_dir = feedback.fresh;
    const Tools tools = find_tools(options.judge.languages);
    grading.tools = &tools;
    SharedWorkers workers;
    workers.run_root = grading.private_dir + "/run";
    SharedJudging shared;
    shared.run = run_on_shared_worker;
    shared.context = &workers;
    grading.workers = &workers;
    grading.shared = &shared;
    int jobs = worker_count(options);
    // No more threads than submissions, but at least one, so the division below never meets a zero
    // when the shard is empty.
    int concurrent =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), submissions.size()));
    concurrent = std::max(concurrent, 1);
    // With 8 jobs and 3 submissions 1024 / 3 is 341, cut to 8 threads each; with 256 of both, each
    // judge gets 4.
    grading.judge_jobs = static_cast<int>(std::clamp<std::size_t>(
        MAX_JUDGE_THREADS / static_cast<std::size_t>(concurrent), 1, static_cast<std::size_t>(jobs)));

    if (!start_shared_workers(jobs, grading_sandbox(options, grading.private_dir, feedback.fresh, tools),
                              workers, error)) {
        restore_signal_handlers(saved_signals);
        fs::remove_all(grading.private_dir);
        abandon_replacement(feedback);
        release_locks(locks);
        return usage_error(error);
    }
    // Read after the workers have started, and set before grade_all hands shared to the judges.
    shared.sandboxed = workers.state.isolated;
    record.accounting = workers.state.isolated ? workers.state.measurement : "";
    grade_all(grading, concurrent);
    // The workers end before their directory is removed, and the handlers stay until then so that
    // an interrupt during the stop is still caught.
    stop_shared_workers(workers);
    restore_signal_handlers(saved_signals);
    std::error_code fs_error;
    // The error_code form does not throw, so leftovers in the temporary directory do not cost the
    // grading its results.
    fs::remove_all(grading.private_dir, fs_error);
    // Everything is given up before the process dies by the signal, because nothing after that
    // call can be counted on to run. Unfinished grades are not reported, and the earlier feedback
    // stays in place.
    if (g_interrupted != 0) {
        abandon_replacement(feedback);
        release_locks(locks);
        std::fputs("factref-judge: grading interrupted\n", stderr);
        die_by_signal(g_interrupted);
        return GRADE_INTERRUPTED;
    }

    // The threads have been joined, so nothing uses the old vector through grading any more.
    record.students = std::move(students);
    // Must come before the feedback and the reports, which print the points this fills in.
    for (StudentRecord& student : record.students) score_student(record, student);
    if (!finish_feedback(record, feedback, error)) {
        release_locks(locks);
        return usage_error(error);
    }
    // Someone who turned the sandbox off by option is not told about it again.
    std::string notice =
        options.judge.sandbox == SandboxMode::OFF ? std::string() : sandbox_notice(workers.state);
    int status = finish(record, options, notice);
    release_locks(locks);
    return status;
}
