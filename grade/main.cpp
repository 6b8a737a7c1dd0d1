// factref-judge: grading and merging a class, or judging one program. The
// help is grading's: the judge's table of options with grading's rows.
#include "grade/grade.hpp"
#include "proc/sandbox.hpp"

int main(int argc, char** argv) {
    reap_orphans_when_pid1();  // as a container's init
    return wants_grading(argc, argv) ? grade_main(argc, argv) : judge_main(argc, argv);
}
