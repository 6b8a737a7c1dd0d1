// factref-judge: grading and merging a class, or judging one program.
#include "grade/grade.hpp"

int main(int argc, char** argv) {
    return wants_grading(argc, argv) ? grade_main(argc, argv) : judge_main(argc, argv);
}
