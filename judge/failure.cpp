// A failure reported in full: run again, shrunk, its input shown inline or
// saved, and which failures are reported in full at all.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "judge/engine.hpp"
#include "judge/report/text.hpp"
#include "judge/shrink.hpp"

namespace {

constexpr std::size_t INLINE_INPUT_LIMIT = 200;  // escaped bytes shown in the report

// The directory of this run's saved inputs: --save-inputs, else one made
// for the run under TMPDIR (or /tmp) when its first input is saved, so that
// a run that saves nothing leaves nothing. Empty when it cannot be made.
std::string saved_inputs_dir(Setup& setup) {
    std::lock_guard<std::mutex> lock(setup.save_mutex);
    if (!setup.save_dir.empty() || setup.save_dir_failed) return setup.save_dir;
    const char* base = std::getenv("TMPDIR");
    std::string pattern = base != nullptr && *base == '/' ? base : "/tmp";
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    pattern += std::string("/factref-judge-inputs-") + stamp + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        setup.save_dir_failed = true;
        return "";
    }
    setup.save_dir = name.data();
    return setup.save_dir;
}

// Writes every byte of data to a new file made from the pattern (its name
// ends in ".in"); the file's name, or empty when it cannot be saved.
std::string save_new_file(std::string pattern, const std::string& data) {
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    int fd = mkstemps(path.data(), 3);
    if (fd < 0) return "";
    std::size_t at = 0;
    while (at < data.size()) {
        ssize_t put = write(fd, data.data() + at, data.size() - at);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
    }
    bool saved = close(fd) == 0 && at == data.size();
    if (!saved) unlink(path.data());
    return saved ? std::string(path.data()) : std::string();
}

// The input shown inline when short, else saved under a name of its own in
// the run's directory of saved inputs.
std::string input_text(Setup& setup, const PlannedRun& planned, const std::string& input,
                       bool& shown_inline) {
    std::string escaped = escape_text(input);
    shown_inline = escaped.size() <= INLINE_INPUT_LIMIT;
    if (shown_inline) {
        escaped.insert(escaped.begin(), '"');
        escaped.push_back('"');
        return escaped;
    }
    std::string size = count_text(input.size(), "byte", "bytes");
    std::string dir = saved_inputs_dir(setup);
    const TestCase* test_case = planned_case(planned);
    std::string base = "factref-judge-" + planned_family_name(planned) + "-" +
                       (test_case != nullptr ? test_case->name : std::to_string(planned.seed));
    std::replace(base.begin(), base.end(), '/', '-');
    std::string saved = dir.empty() ? std::string() : save_new_file(dir + "/" + base + "-XXXXXX.in", input);
    if (saved.empty()) return "(" + size + "; cannot save it)";
    std::string text = "saved in ";
    text += saved;
    text += " (";
    text += size;
    text += ")";
    return text;
}

// ---------------------------------------------------------------------------
// Shrinking: an input is accepted only when it fails for the same cause, is
// read up to the same stop item, and expects the same exit status.

struct ShrinkContext {
    Setup* setup;
    const PlannedRun* planned;
    Cause cause;
    int expected_status;
    StopItem stop;
    bool out_of_time = false;
};

bool fails_alike(void* context, const std::string& input) {
    auto& shrink = *static_cast<ShrinkContext*>(context);
    if (interrupted() || shrink.out_of_time) return false;
    if (Clock::now() >= shrink.setup->shrink_deadline) {
        shrink.out_of_time = true;
        return false;
    }
    const JudgeOptions& options = *shrink.setup->options;
    Trial trial;
    expect_for(options, input, trial.expected);
    if (trial.expected.status != shrink.expected_status) return false;
    if (!same_stop(stop_item(options.variant, split_items(options.variant, input),
                             answered_numbers(trial.expected.out)),
                   shrink.stop))
        return false;
    run_program(*shrink.setup, *shrink.planned, input, trial);
    return same_cause(cause_of(trial.verdict, trial.expected, trial.result, trial.limits), shrink.cause);
}

// Each run of a time limit would take the limit again.
bool shrinkable(Verdict verdict) { return verdict != Verdict::TIME_LIMIT && verdict != Verdict::NOT_STARTED; }

// The smallest input found that fails like the original one; gave_up says
// why shrinking stopped early.
std::string shrink_input(Setup& setup, const PlannedRun& planned, const Instance& instance,
                         const Trial& original, std::string& gave_up) {
    Variant variant = setup.options->variant;
    std::vector<std::string> items = split_items(variant, instance.input);
    std::size_t answered = answered_numbers(original.expected.out);
    ShrinkContext context{&setup, &planned,
                          cause_of(original.verdict, original.expected, original.result, original.limits),
                          original.expected.status, stop_item(variant, items, answered)};
    std::vector<std::string> cut;
    int runs = 0;
    if (original.verdict == Verdict::WRONG_OUTPUT &&
        cut_after_answer(variant, items, answered,
                         first_differing_line(original.expected.out, original.result.out), cut) &&
        cut.size() <= items.size()) {
        ++runs;
        if (fails_alike(&context, join_items(cut))) items = cut;
    }
    runs += drop_items(items, fails_alike, &context, SHRINK_RUNS - runs);
    if (context.out_of_time) {
        gave_up = "shrinking gave up: the " +
                  count_text(static_cast<std::size_t>(SHRINK_BUDGET_SECONDS), "second", "seconds") +
                  " for shrinking in this run are spent; the input shown is the smallest found so far";
    } else if (runs >= SHRINK_RUNS) {
        gave_up = "shrinking gave up after " +
                  count_text(static_cast<std::size_t>(SHRINK_RUNS), "run", "runs") +
                  " of the program; the input shown is the smallest found so far";
    }
    return join_items(items);
}

}  // namespace

// Fills in the full report of a failure: runs it again (a failure that does
// not repeat is flaky), shrinks it and finds its first differences.
void report_failure(Setup& setup, const PlannedRun& planned, InstanceRecord& record) {
    const JudgeOptions& options = *setup.options;
    Instance instance;
    Trial original;
    std::string error;
    if (!prepare(options, planned, instance, original.expected, error)) return;
    std::string shown_input = instance.input;
    if (record.verdict != Verdict::PASSED && shrinkable(record.verdict) && !interrupted()) {
        run_program(setup, planned, instance.input, original);
        if (interrupted()) {
        } else if (original.verdict == Verdict::PASSED) {
            record.flaky = true;
        } else if (options.shrink) {
            std::string shrunk = shrink_input(setup, planned, instance, original, record.shrink_gave_up);
            Trial confirmed;
            if (shrunk != instance.input && !interrupted()) {
                expect_for(options, shrunk, confirmed.expected);
                run_program(setup, planned, shrunk, confirmed);
            }
            Cause cause = cause_of(original.verdict, original.expected, original.result, original.limits);
            if (shrunk != instance.input && !interrupted() &&
                same_cause(
                    cause_of(confirmed.verdict, confirmed.expected, confirmed.result, confirmed.limits),
                    cause)) {
                shown_input = shrunk;
                bool big = options.variant == Variant::BIG;
                record.shrink_note = "  (shrunk from " +
                                     count_text(split_items(options.variant, instance.input).size(),
                                                big ? "line" : "token", big ? "lines" : "tokens") +
                                     " to " + std::to_string(split_items(options.variant, shrunk).size()) +
                                     "; --no-shrink shows the whole instance)";
                record.differences = differences_text(confirmed);
                record.hint = hint_line(confirmed.verdict, confirmed.expected, confirmed.result, shrunk,
                                        options.variant);
            }
        }
    }
    record.shown_input = input_text(setup, planned, shown_input, record.input_inline);
    if (record.input_inline) record.input = shown_input;
}

// The failures reported in full: at most SHOWN_FAILURES, taken in turn from
// each family (its first failure, then its second, ...), in plan order. The
// instance of a --replay is shown in full whatever its verdict.
std::vector<std::size_t> select_detailed(const JudgeOptions& options, const std::vector<PlannedRun>& plan,
                                         std::vector<Slot>& slots, bool stopped) {
    std::vector<std::vector<std::size_t>> by_family;
    std::string family;
    std::size_t failures = 0;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (stopped && failures >= static_cast<std::size_t>(options.max_failures)) break;
        failures += slots[i].done && slots[i].record.verdict != Verdict::PASSED;
        if (by_family.empty() || planned_family_name(plan[i]) != family) {
            family = planned_family_name(plan[i]);
            by_family.emplace_back();
        }
        bool shown = slots[i].done && (slots[i].record.verdict != Verdict::PASSED || options.replay);
        if (shown) by_family.back().push_back(i);
    }
    std::vector<std::size_t> detailed;
    for (std::size_t round = 0; detailed.size() < static_cast<std::size_t>(SHOWN_FAILURES); ++round) {
        bool any = false;
        for (const std::vector<std::size_t>& shown : by_family) {
            if (round >= shown.size() || detailed.size() >= static_cast<std::size_t>(SHOWN_FAILURES))
                continue;
            detailed.push_back(shown[round]);
            any = true;
        }
        if (!any) break;
    }
    std::sort(detailed.begin(), detailed.end());
    for (std::size_t i : detailed) slots[i].record.detailed = true;
    return detailed;
}
