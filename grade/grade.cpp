// A grading run: find the submissions, build and judge them all through one
// pool of workers, score them and write the class outputs. Also --merge.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "grade/internal.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int MAX_WORKERS = 256;                 // a sandbox each
constexpr std::size_t MAX_JUDGE_THREADS = 1024;  // over all the submissions judged at once

// The signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that ends the grading; 0: none.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_grade_interrupt(int signal) {
    if (g_interrupted == 0) g_interrupted = signal;
    interrupt_judging();
    kill_running_children();
    kill_worker_instances();
}

bool make_private_dir(std::string& dir, std::string& error) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/factref-grade.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        error = std::string("cannot make a temporary directory: ") + std::strerror(errno);
        return false;
    }
    std::error_code fs_error;
    dir = fs::absolute(name.data(), fs_error).string();  // the sandbox binds it by this name
    for (const char* part : {"/bin", "/build", "/inputs"}) mkdir((dir + part).c_str(), 0700);
    if (geteuid() == 0) {
        // The sandbox runs the programs as another user, who must reach them.
        chmod(dir.c_str(), 0711);
        chmod((dir + "/bin").c_str(), 0755);
    }
    return true;
}

// The families of the plan in order, with their planned instances.
std::vector<FamilyScore> planned_families(const std::vector<PlannedRun>& plan) {
    std::vector<FamilyScore> families;
    for (const PlannedRun& run : plan) {
        if (families.empty() || families.back().name != planned_family_name(run)) {
            families.push_back(FamilyScore{});
            families.back().name = planned_family_name(run);
        }
        ++families.back().instances;
    }
    return families;
}

std::string family_names(const ClassRecord& record) {
    std::string names;
    for (const FamilyPoints& family : record.families) names += (names.empty() ? "" : ", ") + family.family;
    return names;
}

bool check_outputs(const GradeOptions& options, std::string& error) {
    for (const ClassReportRequest& request : options.reports) {
        if (request.file.empty()) continue;
        fs::path parent = fs::path(request.file).parent_path();
        if (parent.empty()) parent = ".";
        struct stat info {};
        if (stat(parent.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || access(parent.c_str(), W_OK) != 0 ||
            (stat(request.file.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
            error = "cannot write the report '" + request.file + "'";
            return false;
        }
    }
    if (!options.feedback_dir.empty()) {
        std::error_code fs_error;
        fs::create_directories(options.feedback_dir, fs_error);
        if (fs_error || access(options.feedback_dir.c_str(), W_OK) != 0) {
            error = "cannot write feedback into '" + options.feedback_dir + "'";
            return false;
        }
    }
    return true;
}

struct Grading {
    const GradeOptions* options;
    const std::vector<Submission>* submissions;
    std::vector<StudentRecord>* students;
    const std::vector<FamilyScore>* families;
    std::string private_dir;
    SharedWorkers* workers;
    SharedJudging* shared;
    int judge_jobs = 1;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
};

// A long failing input the judge saved: kept beside the feedback, else
// dropped (the private directory goes); a secret one is never kept.
void settle_saved_inputs(const Grading& grading, const std::string& saved_dir, StudentRecord& student) {
    const std::string prefix = "saved in " + saved_dir + "/";
    const std::string& feedback = grading.options->feedback_dir;
    for (InstanceRecord& result : student.results) {
        if (result.shown_input.rfind(prefix, 0) != 0) continue;
        std::string rest = result.shown_input.substr(prefix.size());  // "FILE (N bytes)"
        std::string file = rest.substr(0, rest.find(' '));
        std::string size = rest.substr(rest.find(' ') + 1);
        std::string from = saved_dir + "/" + file;
        if (feedback.empty() || result.secret) {
            result.shown_input = size + ", not kept";
            continue;
        }
        std::string dir = feedback + "/" + student.name + ".inputs";
        std::error_code error;
        fs::create_directories(dir, error);
        fs::copy_file(from, dir + "/" + file, fs::copy_options::overwrite_existing, error);
        result.shown_input = "saved in " + dir + "/" + file + " " + size;
    }
}

void grade_one(Grading& grading, std::size_t index) {
    const Submission& submission = (*grading.submissions)[index];
    StudentRecord& student = (*grading.students)[index];
    student.name = submission.name;
    student.families = *grading.families;
    Runnable runnable;
    build_submission(submission, *grading.options, grading.private_dir + "/build",
                     grading.private_dir + "/bin", *grading.workers, student.build, runnable);
    if (!student.build.ok || g_interrupted != 0) return;
    JudgeOptions options = grading.options->judge;
    options.program = runnable.program;
    options.shared = grading.shared;
    options.jobs = grading.judge_jobs;
    options.save_inputs_dir = grading.private_dir + "/inputs/" + submission.name;
    mkdir(options.save_inputs_dir.c_str(), 0700);
    RunRecord run;
    std::string error;
    if (!judge_program(options, nullptr, run, error)) {
        student.run_error = error;
        return;
    }
    if (run.ending == RunEnding::NOT_STARTED) {
        // The judge's one line; never the instances' "wrong output".
        student.run_error =
            !run.cannot_start.empty() ? run.cannot_start : "cannot start: " + run.results[0].detail;
        run.results.clear();
    }
    student.interrupted = run.ending == RunEnding::INTERRUPTED;
    for (FamilyScore& family : student.families) {
        for (const FamilyRecord& ran : run.families) {
            if (ran.name == family.name) family.passed = ran.passed();
        }
    }
    student.results = std::move(run.results);
    // The replay line names the program as the student knows it, not the copy
    // in the private directory, which is gone after the run.
    std::string copy = runnable.program.back();
    std::string own = submission.kind == EntryKind::EXECUTABLE || submission.language == "py"
                          ? submission.path
                          : "./" + fs::path(submission.name).stem().string();
    auto name_own = [&copy, &own](std::string& text) {
        for (std::size_t at = 0; (at = text.find(copy, at)) != std::string::npos; at += own.size())
            text.replace(at, copy.size(), own);
    };
    for (InstanceRecord& result : student.results) name_own(result.replay);
    name_own(student.run_error);
    for (InstanceRecord& result : student.results) {
        for (const std::string& dir : grading.options->secret_tests)
            result.secret = result.secret || result.family == fs::path(dir).filename().string();
    }
    settle_saved_inputs(grading, options.save_inputs_dir, student);
}

void show_progress(const Grading& grading) {
    if (isatty(STDERR_FILENO) == 0) return;
    std::fprintf(stderr, "\r%zu/%zu submissions graded\033[K", grading.done.load(),
                 grading.submissions->size());
    std::fflush(stderr);
}

void grade_all(Grading& grading, int concurrent) {
    std::vector<std::thread> threads;
    for (int t = 0; t < concurrent; ++t) {
        threads.emplace_back([&grading] {
            for (;;) {
                std::size_t i = grading.next++;
                if (i >= grading.submissions->size() || g_interrupted != 0) return;
                grade_one(grading, i);
                ++grading.done;
                show_progress(grading);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    if (isatty(STDERR_FILENO) != 0) std::fputs("\r\033[K", stderr);
}

int worker_count(const GradeOptions& options) {
    int jobs =
        options.judge.jobs > 0 ? options.judge.jobs : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(jobs, 1, MAX_WORKERS);
}

bool write_feedback(const ClassRecord& record, const std::string& dir, std::string& error) {
    for (const StudentRecord& student : record.students) {
        std::string path = dir + "/" + student.name + ".txt";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::string text = feedback_text(record, student);
        bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (file != nullptr && std::fclose(file) != 0) ok = false;
        if (!ok) {
            error = "cannot write '" + path + "': " + std::strerror(errno);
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
    for (const ClassReportRequest& request : options.reports) table = table && !request.file.empty();
    if (!notice.empty()) std::fprintf(table ? stdout : stderr, "%s\n", notice.c_str());
    table = true;
    for (const ClassReportRequest& request : options.reports) {
        if (!request.file.empty()) {
            if (!write_class_report(record, request.kind, request.file, error)) {
                std::fprintf(stderr, "factref-judge: %s\n", error.c_str());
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
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "factref-judge: cannot write the standard output: %s\n", std::strerror(errno));
        return GRADE_USAGE;
    }
    for (const StudentRecord& student : record.students) {
        if (!student.full_marks()) return GRADE_NOT_FULL;
    }
    return GRADE_FULL_MARKS;
}

int usage_error(const std::string& error) {
    std::fprintf(stderr, "factref-judge: %s\n", error.c_str());
    return GRADE_USAGE;
}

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
            error = "--points names family '" + given.family + "', which is not in this run (" +
                    family_names(record) + ")";
            return false;
        }
    }
    return true;
}

int merge_reports(const GradeOptions& options) {
    ClassRecord merged;
    std::string error;
    for (std::size_t i = 0; i < options.merge.size(); ++i) {
        ClassRecord part;
        if (!read_class_json(options.merge[i], part, error)) return usage_error(error);
        if (i == 0) {
            merged = part;
            merged.students.clear();
            merged.shard.clear();
        } else {
            const std::string& file = options.merge[i];
            if (part.variant != merged.variant)
                return usage_error("'" + file + "' is a report of another variant than '" + options.merge[0] +
                                   "'");
            if (part.base_seed != merged.base_seed || part.count != merged.count)
                return usage_error("'" + file + "' was graded with another seed or count than '" +
                                   options.merge[0] + "'");
            if (family_names(part) != family_names(merged) || part.scoring != merged.scoring)
                return usage_error("'" + file + "' has other families, points or scoring than '" +
                                   options.merge[0] + "'");
            for (std::size_t f = 0; f < part.families.size(); ++f) {
                if (part.families[f].points != merged.families[f].points)
                    return usage_error("'" + file + "' has other families, points or scoring than '" +
                                       options.merge[0] + "'");
            }
        }
        for (StudentRecord& student : part.students) {
            for (const StudentRecord& earlier : merged.students) {
                if (earlier.name == student.name)
                    return usage_error("submission '" + student.name + "' is in two of the reports");
            }
            merged.students.push_back(std::move(student));
        }
    }
    std::sort(merged.students.begin(), merged.students.end(),
              [](const StudentRecord& a, const StudentRecord& b) { return a.name < b.name; });
    if (!check_outputs(options, error)) return usage_error(error);
    if (!options.feedback_dir.empty() && !write_feedback(merged, options.feedback_dir, error))
        return usage_error(error);
    return finish(merged, options, "");
}

}  // namespace

int grade_main(int argc, const char* const* argv) {
    GradeOptions options;
    std::string error;
    if (!parse_grade_options(argc, argv, options, error)) return usage_error(error);
    if (options.help) {
        write_grade_help(stdout);
        return GRADE_FULL_MARKS;
    }
    if (!options.merge.empty()) return merge_reports(options);

    std::vector<Submission> submissions;
    std::vector<PlannedRun> plan;
    if (!find_submissions(options.class_dir, submissions, error) || !plan_runs(options.judge, plan, error))
        return usage_error(error);
    std::size_t total = submissions.size();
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
    if (options.shards > 1)
        record.shard = std::to_string(options.shard) + "/" + std::to_string(options.shards);
    std::vector<FamilyScore> families = planned_families(plan);
    for (const FamilyScore& family : families)
        record.families.push_back({family.name, DEFAULT_FAMILY_POINTS});
    for (const std::string& dir : options.secret_tests)
        record.secret_families.push_back(fs::path(dir).filename());
    if (!check_points(options, record, error) || !check_outputs(options, error)) return usage_error(error);

    Grading grading;
    grading.options = &options;
    grading.submissions = &submissions;
    std::vector<StudentRecord> students(submissions.size());
    grading.students = &students;
    grading.families = &families;
    if (!make_private_dir(grading.private_dir, error)) return usage_error(error);
    SharedWorkers workers;
    SharedJudging shared;
    shared.run = run_on_shared_worker;
    shared.context = &workers;
    grading.workers = &workers;
    grading.shared = &shared;
    int jobs = worker_count(options);
    int concurrent =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(jobs), submissions.size()));
    concurrent = std::max(concurrent, 1);
    grading.judge_jobs = static_cast<int>(std::clamp<std::size_t>(
        MAX_JUDGE_THREADS / static_cast<std::size_t>(concurrent), 1, static_cast<std::size_t>(jobs)));

    SignalActions saved_signals;
    install_signal_handlers(saved_signals, on_grade_interrupt);
    const std::string bin_dir = grading.private_dir + "/bin";
    if (!start_shared_workers(jobs, grading_sandbox(options, grading.private_dir, bin_dir), workers, error)) {
        restore_signal_handlers(saved_signals);
        fs::remove_all(grading.private_dir);
        return usage_error(error);
    }
    shared.sandboxed = workers.state.isolated;
    grade_all(grading, concurrent);
    stop_shared_workers(workers);
    restore_signal_handlers(saved_signals);
    std::error_code fs_error;
    fs::remove_all(grading.private_dir, fs_error);
    if (g_interrupted != 0) {
        std::fputs("factref-judge: grading interrupted\n", stderr);
        die_by_signal(g_interrupted);
        return GRADE_INTERRUPTED;
    }

    record.students = std::move(students);
    for (StudentRecord& student : record.students) score_student(record, student);
    if (!options.feedback_dir.empty() && !write_feedback(record, options.feedback_dir, error))
        return usage_error(error);
    std::string notice =
        options.judge.sandbox == SandboxMode::OFF ? std::string() : sandbox_notice(workers.state);
    return finish(record, options, notice);
}
