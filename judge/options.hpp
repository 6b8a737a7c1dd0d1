// The judge's table of options, and the rows a layer above it adds (grading
// adds its own): one parser and one help for both, so that they cannot
// disagree. Every option that takes a value takes it as --opt=VALUE and as
// --opt VALUE.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "judge/judge.hpp"

enum class Takes { NOTHING, VALUE };

// A row added from above: set gets the context of the ContributedOptions.
struct ContributedOption {
    const char* name;  // "--grade"
    Takes takes;
    bool (*set)(void* context, const char* value);
    const char* rule;                              // what the value must be
    const char* value_name;                        // "DIR" in "--grade=DIR"
    std::string (*help)();                         // its text in --help
    bool (*given)(const void* context) = nullptr;  // unused by the judge; for the caller's own checks
};

struct ContributedOptions {
    std::vector<ContributedOption> rows;
    void* context = nullptr;
    std::string usage;    // usage lines after the judge's, each "factref-judge ..."
    std::string heading;  // the help's lines before these rows
    std::string footer;   // the help's lines after them
    // The caller gives the programs (grading): no PROGRAM and no --write is no error.
    bool programs_from_caller = false;
};

// The judge's command line with more rows; a word that is no option of
// either ends the options (PROGRAM), as with the judge's alone.
bool parse_judge_options(int argc, const char* const* argv, JudgeOptions& options, std::string& error,
                         const ContributedOptions& more);
void write_judge_help(std::FILE* out, const ContributedOptions& more);

// The name meant by a misspelt one: the nearest within two edits, else the
// one sharing the longest beginning (at least three letters); null when none
// is near.
const char* nearest_name(const std::string& name, const std::vector<const char*>& candidates);
// " (did you mean 'X'?)" or "".
std::string did_you_mean(const std::string& name, const std::vector<const char*>& candidates);
