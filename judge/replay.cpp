// The replay line of an instance, and the shell quoting it is written in.
#include "judge/engine.hpp"

std::string shell_quoted(const std::string& word) {
    bool plain = !word.empty() && word.find_first_not_of(
                                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789/._-+=:,@%") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string replay_command(const JudgeOptions& options, const PlannedRun& planned) {
    // Appended word by word: g++ 12 warns (-Wrestrict) at " " + a temporary.
    std::string command = shell_quoted(options.judge_name);
    auto append = [&command](const std::string& word) {
        command += ' ';
        command += shell_quoted(word);
    };
    for (const std::string& option : options.verdict_options) append(option);
    if (const TestCase* test_case = planned_case(planned)) {
        append("--replay=" + planned.test_dir->path + "/" + test_case->name);
    } else {
        append("--replay=" + std::string(planned.family->name) + ":" + std::to_string(planned.seed));
    }
    command += " --";
    for (const std::string& word : options.program) append(word);
    return command;
}
