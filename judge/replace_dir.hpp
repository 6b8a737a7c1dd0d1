// A set of files written as a whole: into a fresh directory beside DIR,
// which takes DIR's place only when the whole set is there. Nothing is
// written into DIR itself, and no file of an earlier set stays.
#pragma once

#include <string>

struct DirReplacement {
    std::string target;  // DIR
    std::string fresh;   // the directory the set is written into
};

// Makes the fresh directory. An existing DIR that holds something is
// refused unless replace is set; a DIR that is not a directory always.
bool begin_replacement(const std::string& dir, bool replace, DirReplacement& replacement, std::string& error);

// Puts the fresh directory in DIR's place and removes the earlier set.
bool finish_replacement(DirReplacement& replacement, std::string& error);

// Removes the fresh directory and what was written into it.
void abandon_replacement(DirReplacement& replacement);
