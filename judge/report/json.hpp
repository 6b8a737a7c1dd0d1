// JSON for the reports of the judge and of grading, read and written by
// nlohmann-json: ordered objects (the keys in the order the reports have
// always had) and the report's number formats.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

using Json = nlohmann::ordered_json;

// value rounded to decimals places (a non-finite one as 0), always a
// floating-point number: seconds with 6, scores with 4.
Json json_fixed(double value, int decimals);

// value to 10 significant digits (a non-finite one as 0): a whole number as
// an integer ("3", not "3.0"), as points are written.
Json json_number(double value);

// The text of value: indented by two blanks, UTF-8 kept as it is, control
// characters escaped, and every byte that is not UTF-8 as U+FFFD.
std::string json_text(const Json& value, int indent = 2);

// json_text with a final line feed.
void write_json(const Json& value, std::FILE* out);
