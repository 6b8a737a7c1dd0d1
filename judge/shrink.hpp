// Shrinking a failing instance: cut it after the number whose output first
// differs, then drop earlier numbers while the failure persists.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "judge/families.hpp"

// The pieces that shrinking drops. 64-bit input: white space at the start,
// then each token with the white space after it. Large-number input: lines.
std::vector<std::string> split_items(Variant variant, const std::string& input);

std::string join_items(const std::vector<std::string>& items);

// The items up to the one holding the number whose answer starts at line
// `line` (1-based) of the expected output, followed by a terminating 0.
// Returns false when that line answers no number of the input (the
// difference lies past the last answer).
bool cut_after_answer(Variant variant, const std::vector<std::string>& items, std::size_t answered,
                      std::size_t line, std::vector<std::string>& cut);

// Where the reference stops reading an input that it answers `answered`
// numbers of: the item after them (the terminating 0, or the bad token or
// line), without its trailing white space; `end` when the input ends there.
// A shrunk input must keep it, so that it fails on the same path: dropping the
// lone sign of "5 - 0" leaves "5 0", and dropping the 0 too would make it an
// input that lacks its 0, a different fault with the same message.
struct StopItem {
    bool end = false;
    std::string text;
};
StopItem stop_item(Variant variant, const std::vector<std::string>& items, std::size_t answered);
bool same_stop(const StopItem& a, const StopItem& b);

// Whether an input still fails in the same way; may run the program.
using FailureTest = bool (*)(void* context, const std::string& input);

// Drops runs of items, halving the run length, while `fails` holds, within
// max_tests calls. Returns the calls made.
int drop_items(std::vector<std::string>& items, FailureTest fails, void* context, int max_tests);
