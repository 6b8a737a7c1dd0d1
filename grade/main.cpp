// factref-judge: grading and merging a class, or judging one program.
#include <cstdio>
#include <cstring>

#include "grade/grade.hpp"

namespace {

bool asks_for_help(int argc, const char* const* argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (wants_grading(argc, argv)) return grade_main(argc, argv);
    int status = judge_main(argc, argv);
    if (status == JUDGE_PASSED && asks_for_help(argc, argv)) {
        std::fputs("Grading a whole class: factref-judge --grade=DIR --help\n", stdout);
    }
    return status;
}
