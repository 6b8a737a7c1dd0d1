#include "judge/judge.hpp"
#include "proc/sandbox.hpp"

int main(int argc, char** argv) {
    reap_orphans_when_pid1();  // as a container's init
    return judge_main(argc, argv);
}
