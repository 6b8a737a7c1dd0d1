#include "judge/judge.hpp"

int main(int argc, char** argv) { return judge_main(argc, argv); }
