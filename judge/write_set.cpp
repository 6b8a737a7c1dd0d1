// --write=DIR: the instances and their expected results as files, for
// teachers who check programs with their own tools.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "judge/expected.hpp"
#include "judge/judge.hpp"
#include "judge/replace_dir.hpp"

namespace {

bool write_file(const std::string& path, const std::string& data, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(data.data(), 1, data.size(), file) == data.size();
    if (file != nullptr && std::fclose(file) != 0) ok = false;
    if (!ok) error = "cannot write '" + path + "': " + std::strerror(errno);
    return ok;
}

std::string numbered(std::size_t number, std::size_t width) {
    std::string text = std::to_string(number);
    return std::string(text.size() < width ? width - text.size() : 0, '0') + text;
}

}  // namespace

int write_test_set(const JudgeOptions& options, const std::vector<PlannedRun>& plan, std::FILE* out,
                   std::FILE* err) {
    std::string error;
    // The set goes into a fresh directory that replaces DIR when it is whole.
    DirReplacement replacement;
    if (!begin_replacement(options.write_dir, options.force, replacement, error)) {
        std::fprintf(err, "factref-judge: %s\n", error.c_str());
        return JUDGE_USAGE;
    }
    std::size_t width = std::max<std::size_t>(std::to_string(plan.size()).size(), 4);
    bool big = options.variant == Variant::BIG;
    std::string index = std::string("# Test set of factref") + (big ? " -big" : "") +
                        ": NUMBER.in is standard input; NUMBER.out, NUMBER.err and NUMBER.status are\n"
                        "# the expected standard output, standard error and exit status.\n"
                        "# number\tfamily:seed\tdescription\n";
    Instance instance;
    Expected expected;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        {
            std::lock_guard<std::mutex> lock(reference_mutex());
            make_instance(*plan[i].family, plan[i].seed, instance);
            compute_expected(options.variant, instance.input, expected);
        }
        std::string base = replacement.fresh + "/" + numbered(i + 1, width);
        if (!write_file(base + ".in", instance.input, error) ||
            !write_file(base + ".out", expected.out, error) ||
            !write_file(base + ".err", expected.err, error) ||
            !write_file(base + ".status", std::to_string(expected.status) + "\n", error)) {
            abandon_replacement(replacement);
            std::fprintf(err, "factref-judge: %s\n", error.c_str());
            return JUDGE_USAGE;
        }
        index += numbered(i + 1, width) + "\t" + plan[i].family->name + ":" + std::to_string(plan[i].seed) +
                 "\t" + instance.description + "\n";
    }
    if (!write_file(replacement.fresh + "/index.txt", index, error) ||
        !finish_replacement(replacement, error)) {
        abandon_replacement(replacement);
        std::fprintf(err, "factref-judge: %s\n", error.c_str());
        return JUDGE_USAGE;
    }
    std::fprintf(out, "wrote %zu instances to %s (index.txt lists them)\n", plan.size(),
                 options.write_dir.c_str());
    return JUDGE_PASSED;
}
