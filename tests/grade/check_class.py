#!/usr/bin/env python3
"""Reads a class's csv and json reports and its table (stdout of the grading
run) and checks that they carry the same facts: the same submissions in the
same order, points, builds and per-family passed counts."""
import csv
import json
import sys

csv_path, json_path, table_path = sys.argv[1:4]
with open(csv_path, newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f))
with open(json_path, encoding="utf-8") as f:
    report = json.load(f)
with open(table_path, encoding="utf-8") as f:
    table = [line.split() for line in f.read().splitlines()]

# The keys in the order they have always had, the whole points as integers.
assert list(report) == ["report", "judge_version", "variant", "seed", "count", "scoring", "shard", "class_size",
                        "partial", "accounting", "max_points", "families", "secret_families", "students"], list(report)
assert all(list(s) == ["name", "build", "points", "max_points", "run_error", "interrupted", "families", "results"]
           for s in report["students"]), [list(s) for s in report["students"]]
assert type(report["max_points"]) is int and type(report["seed"]) is int, report["max_points"]
families = [family["name"] for family in report["families"]]
header = rows[0]
assert header[:7] == ["name", "build", "points", "max_points", "passed", "instances", "first_failure"], header
assert header[7:-1] == [f"{name} {count}" for name in families for count in ("passed", "instances")], header
# The method the sandbox measured by, in the json, in a last column of every
# row and in the table's note; "" and null without a sandbox.
METHODS = ("cgroup v2", "cgroup v1", "sampling")
assert header[-1] == "accounting" and report["accounting"] in METHODS + (None,), (header, report["accounting"])
assert all(row[-1] == (report["accounting"] or "") for row in rows[1:]), rows
note = next(line for line in table if line[:2] == ["(per", "family:"])
assert (" ".join(note).endswith(f"; measured by {report['accounting']})") if report["accounting"]
        else "measured by" not in " ".join(note)), note
students = report["students"]
assert [row[0] for row in rows[1:]] == [s["name"] for s in students], (rows, students)
assert [line[0] for line in table[1:1 + len(students)]] == [s["name"] for s in students]
for row, student, line in zip(rows[1:], students, table[1:]):
    assert row[1] == ("ok" if student["build"]["ok"] else "failed") == line[1], (row, line)
    assert abs(float(row[2]) - student["points"]) < 0.006, (row, student["points"])
    assert float(row[3]) == student["max_points"] == sum(f["points"] for f in report["families"])
    assert line[2] == row[2] + "/" + row[3], (line, row)
    assert abs(sum(f["points"] for f in student["families"]) - student["points"]) < 1e-6
    counts = [str(f[count]) for f in student["families"] for count in ("passed", "instances")]
    assert row[7:-1] == counts, (row, counts)
    assert int(row[4]) == sum(f["passed"] for f in student["families"])
    assert int(row[5]) == sum(f["instances"] for f in student["families"])
    failed = sum(1 for r in student["results"] if r["verdict"] != "passed")
    if student["build"]["ok"]:
        assert failed == int(row[5]) - int(row[4]), (failed, row)
        assert len(student["results"]) == sum(f["instances"] for f in student["families"])
        assert line[3:3 + len(families)] == [f"{f['passed']}/{f['instances']}" for f in student["families"]]
    else:
        assert student["results"] == [] and student["build"]["log"] != ""
        assert row[6].startswith("build failed: "), row
print(f"ok: {len(students)} submissions, {len(families)} families")
