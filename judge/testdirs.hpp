// Test directories: a teacher's own cases as one more source of instances
// beside the families. A directory is one family, named by its base name;
// its layout is found by looking at it:
//   native   NNNN.in with NNNN.out, NNNN.err, NNNN.status (what --write writes)
//   contest  data/sample/NAME.in, data/secret/NAME.in (any directory under
//            data/), each with NAME.ans
//   plain    NAME.in with NAME.out or NAME.ans, or alone
// In every layout NAME.err and NAME.status may give the expected standard
// error and exit status. An expected result without its file is computed by
// the reference on the case's input.
#pragma once

#include <string>
#include <vector>

#include "judge/expected.hpp"
#include "judge/families.hpp"

enum class TestLayout { NATIVE, CONTEST, PLAIN };

struct TestCase {
    std::string name;         // the path below the directory, without ".in": "0001", "data/secret/big"
    std::string input_path;   // the files, as paths the judge opens
    std::string output_path;  // NAME.out or NAME.ans; empty: computed
    std::string error_path;   // NAME.err; empty: computed
    bool has_status = false;  // NAME.status was there
    int status = 0;           // its value
    bool secret = false;      // under data/secret
    std::string description;  // for the report
};

struct TestDir {
    std::string path;  // as given to --tests
    std::string name;  // the family: the directory's base name
    TestLayout layout = TestLayout::PLAIN;
    std::vector<TestCase> cases;  // sorted by name
};

// Reads the directory's list of cases and checks that every file of a case
// can be read. On a missing or empty directory, a case file that cannot be
// read, or an expected file without its input sets error to one line naming
// the file and returns false.
bool read_test_dir(const std::string& path, TestDir& dir, std::string& error);

// The line at the top of a report that names the directory's layout.
std::string layout_line(const TestDir& dir, Variant variant);

// The case's input and expected results; the ones without a file are
// computed by the reference (under reference_mutex()). instance.family is
// null. On a file that cannot be read sets error and returns false.
bool load_case(Variant variant, const TestCase& test_case, Instance& instance, Expected& expected,
               std::string& error);

// The case that --replay=DIR/NAME names (NAME.in also does): DIR is the
// part before "data/" for a contest case, else the directory of the file.
// Sets dir and index to it.
bool find_replayed_case(const std::string& replay, TestDir& dir, std::size_t& index, std::string& error);
