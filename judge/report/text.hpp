// The text report: each failure (the first ones of a family in full, the
// rest in a line each), the summary table per family and the closing line.
#pragma once

#include <cstdio>

#include "judge/record.hpp"

void write_text_report(const RunRecord& run, std::FILE* out);
// One instance's full report, as the text report shows it.
void write_full_failure(const InstanceRecord& record, std::FILE* out);
