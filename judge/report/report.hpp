// The formats a run's record can be written in, and writing one to a file
// atomically. Every writer reads only the RunRecord (judge/record.hpp).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "judge/record.hpp"

enum class ReportFormat { TEXT, JSON, JUNIT, TAP, CSV, GRADESCOPE };
inline constexpr int REPORT_FORMAT_COUNT = 6;

// "text", "json", ...: the names --report takes.
const char* report_format_name(ReportFormat format);
bool find_report_format(std::string_view name, ReportFormat& format);
// "text, json, junit, tap, csv, gradescope" for messages and --help.
std::string report_format_names();

// One --report=FORMAT[:FILE]; an empty file is standard output.
struct ReportRequest {
    ReportFormat format = ReportFormat::TEXT;
    std::string file;
};

void write_json_report(const RunRecord& run, std::FILE* out);
void write_junit_report(const RunRecord& run, std::FILE* out);
void write_tap_report(const RunRecord& run, std::FILE* out);
// A YAML double-quoted scalar of the TAP report's diagnostics: control
// characters as \n, \t, \r or \xHH (the escapes TAP::Harness reads), bytes
// that are not UTF-8 as U+FFFD.
std::string tap_yaml_string(std::string_view text);
void write_csv_report(const RunRecord& run, std::FILE* out);
void write_gradescope_report(const RunRecord& run, std::FILE* out);
void write_report(ReportFormat format, const RunRecord& run, std::FILE* out);

// Before the run: whether a report can be written to path (its directory
// takes a new file, and path is no directory). On failure sets error to one
// line naming it.
bool check_report_file(const std::string& path, std::string& error);

// Writes the report to a temporary file beside path and renames it into
// place, so that path never holds half a report.
bool write_report_file(ReportFormat format, const RunRecord& run, const std::string& path,
                       std::string& error);
