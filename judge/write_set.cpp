// --write=DIR: the instances and their expected results as files, for
// teachers who check programs with their own tools.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "judge/expected.hpp"
#include "judge/judge.hpp"
#include "judge/replace_dir.hpp"
#include "judge/visible.hpp"

namespace {

// Creates the file or replaces its content; binary mode keeps the bytes exactly as given. On
// failure error names the path, and a partly written file may remain.
bool write_file(const std::string& path, const std::string& data, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // Buffered bytes may reach the file only on closing, so a failed close counts as a failed
    // write.
    if (file != nullptr && std::fclose(file) != 0) ok = false;
    if (!ok) error = "cannot write '" + path + "': " + std::strerror(errno);
    return ok;
}

// Pads with zeros on the left: 7 at width 4 gives "0007"; a number already wider is never cut.
std::string numbered(std::size_t number, std::size_t width) {
    std::string text = std::to_string(number);
    return std::string(text.size() < width ? width - text.size() : 0, '0') + text;
}

// Makes one level only, so the parent must exist. A path that is already there counts as success.
bool make_directory(const std::string& path, std::string& error) {
    if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
    error = "cannot make the directory '" + path + "': " + std::strerror(errno);
    return false;
}

// Where the files of one instance go, below the set's directory, without
// the extension; and the extension of the expected standard output.
struct CasePlace {
    std::string base;
    // Without the dot, which write_set_into puts between base and extension.
    const char* output_extension;
};

// A contest system shows its sample cases to the candidate: the examples of
// the assignment text are those, every other instance is secret.
CasePlace case_place(WriteFormat format, const PlannedRun& planned, std::size_t number, std::size_t width) {
    // The native layout is flat: base is the bare number, with no directory before it.
    if (format == WriteFormat::NATIVE) return {numbered(number, width), "out"};
    const TestCase* test_case = planned_case(planned);
    // Where there is a test case, the start of its name alone decides; otherwise the family must
    // be "examples". Searching with rfind from position 0 matches only a prefix.
    bool sample = test_case != nullptr ? test_case->name.rfind("data/sample/", 0) == 0
                                       : std::string(planned.family->name) == "examples";
    return {std::string(sample ? "data/sample/" : "data/secret/") + numbered(number, width), "ans"};
}

// The last header line names the columns, so it must agree with the tab-separated rows that
// write_set_into appends.
std::string index_header(WriteFormat format, bool big) {
    std::string factref = std::string("factref") + (big ? " -big" : "");
    if (format == WriteFormat::CONTEST) {
        return "# Test set of " + factref +
               " in a contest layout: data/sample/NUMBER.in and data/secret/NUMBER.in\n"
               "# are standard input; NUMBER.ans, NUMBER.err and NUMBER.status beside them the expected\n"
               "# standard output, standard error and exit status.\n"
               "# number\tfamily:seed\tdescription\n";
    }
    return "# Test set of " + factref +
           ": NUMBER.in is standard input; NUMBER.out, NUMBER.err and NUMBER.status are\n"
           "# the expected standard output, standard error and exit status.\n"
           "# number\tfamily:seed\tdescription\n";
}

// Writes every planned instance with its expected results into dir, which
// exists, and the index last.
bool write_set_into(const JudgeOptions& options, const std::vector<PlannedRun>& plan, const std::string& dir,
                    std::string& error) {
    // At least four digits, and more when the count needs them, so that names sort in number
    // order: 12 instances run from 0001 to 0012, 10000 from 00001 to 10000.
    std::size_t width = std::max<std::size_t>(std::to_string(plan.size()).size(), 4);
    bool contest = options.write_format == WriteFormat::CONTEST;
    // "data" comes first because the other two are made inside it.
    if (contest && (!make_directory(dir + "/data", error) || !make_directory(dir + "/data/sample", error) ||
                    !make_directory(dir + "/data/secret", error)))
        return false;
    std::string index = index_header(options.write_format, options.variant == Variant::BIG);
    Instance instance;
    Expected expected;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        // A failure here or in a write below ends the set at once and leaves the earlier files in
        // dir; write_test_set then abandons the whole directory.
        if (!prepare_instance(options.variant, plan[i], instance, expected, error)) return false;
        CasePlace place = case_place(options.write_format, plan[i], i + 1, width);
        std::string base = dir + "/" + place.base;
        if (!write_file(base + ".in", instance.input, error) ||
            !write_file(base + "." + place.output_extension, expected.out, error) ||
            !write_file(base + ".err", expected.err, error) ||
            !write_file(base + ".status", std::to_string(expected.status) + "\n", error)) {
            return false;
        }
        // The second column is "family/name" for a test case and "family:seed" for other
        // instances.
        const TestCase* test_case = planned_case(plan[i]);
        std::string handle = test_case != nullptr
                                 ? planned_family_name(plan[i]) + "/" + test_case->name
                                 : planned_family_name(plan[i]) + ":" + std::to_string(plan[i].seed);
        // Only the number goes into the index: "data/secret/0007" is cut after its last slash. A
        // native base has no slash, so rfind gives npos, npos + 1 wraps to 0 and the base stays
        // whole.
        index +=
            place.base.substr(place.base.rfind('/') + 1) + "\t" + handle + "\t" + instance.description + "\n";
    }
    return write_file(dir + "/index.txt", index, error);
}

}  // namespace

int write_test_set(const JudgeOptions& options, const std::vector<PlannedRun>& plan, std::FILE* out,
                   std::FILE* err) {
    std::string error;
    // The set goes into a fresh directory that takes DIR's place when it is whole.
    DirReplacement replacement;
    // Each step runs only if the one before succeeded, so DIR is not replaced by a set that failed
    // midway, and error holds the message of the step that stopped the chain.
    bool written = begin_replacement(options.write_dir, options.force, replacement, error) &&
                   write_set_into(options, plan, replacement.fresh, error) &&
                   finish_replacement(replacement, error);
    if (!written) {
        // Reached also when begin_replacement itself failed, so abandon_replacement has to cope
        // with a replacement that was never fully set up.
        abandon_replacement(replacement);
        // The message can contain the path the user gave; visible_text marks control characters in
        // it, which keeps the report on one line.
        std::fprintf(err, "factref-judge: %s\n", visible_text(error).c_str());
        return JUDGE_USAGE;
    }
    std::fprintf(out, "wrote %zu instances to %s (index.txt lists them)\n", plan.size(),
                 visible_text(options.write_dir).c_str());
    return JUDGE_PASSED;
}
