// The exit statuses and fixed messages that the front end and the solvers
// share. Constants only: the arithmetic below the text layer uses none of them.
#pragma once

// Malformed input, reported once with BAD_INPUT_MESSAGE on standard error.
inline constexpr int EXIT_BAD_INPUT = 100;
inline constexpr char BAD_INPUT_MESSAGE[] = "Error: Chybny vstup!\n";

// A routine whose output could not be written returns this; the front end
// reports it with WRITE_FAILURE_MESSAGE and exits with it.
inline constexpr int EXIT_WRITE_FAILED = 1;
// Followed by the reason (the text of the error number) and a line feed.
inline constexpr char WRITE_FAILURE_MESSAGE[] = "factref: cannot write standard output: ";
