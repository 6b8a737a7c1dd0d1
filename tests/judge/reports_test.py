#!/usr/bin/env python3
"""factref-judge's machine-readable reports, read by real readers of each
format (json, xml.etree and xmllint, a YAML reader for TAP's diagnostic
blocks, csv): every report of a run parses, and its counts equal the text
summary's. The runs include a candidate whose output holds quotes, control
characters and bytes that are not UTF-8, a program path and test case file
names made of such bytes. A record made directly (RECORDS writes it) holds
one instance of every verdict, the ones no run gives here included.

The TAP report is also read by the TAP harnesses a course's tools use:
TAP::Parser (the parser of Perl's prove), prove itself, and with
--tap-parser=NODE_MODULES only that, by the npm tap-parser (installed there by
scripts/install-deps.sh; without npm the test is skipped, exit 77).

    reports_test.py JUDGE CANDIDATE RECORDS
    reports_test.py JUDGE CANDIDATE --tap-parser=NODE_MODULES
"""
import csv
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import yaml

JUDGE, CANDIDATE = sys.argv[1], sys.argv[2]
RECORDS = sys.argv[3] if len(sys.argv) > 3 and not sys.argv[3].startswith("--") else None
TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
SKIPPED = 77  # ctest's SKIP_RETURN_CODE
WORDS = {"passed", "wrong_output", "wrong_stderr", "wrong_status", "time_limit", "memory_limit",
         "output_limit", "crash", "process_limit", "scratch_limit", "cannot_start"}
# The verdicts as the text report names them, in the order of the words above.
NAMES = ["passed", "wrong output", "wrong standard error", "wrong status", "time limit", "memory limit",
         "output limit", "crash", "process limit", "scratch limit", "could not start"]
FORMATS = ("json", "junit", "tap", "csv", "gradescope")
METHODS = ("cgroup v2", "cgroup v1", "sampling")
# Hostile bytes for file names: quotes, markup, TAP's "#", an escape, a
# control character, a byte that is not UTF-8 and a real non-ASCII letter.
HOSTILE_NAME = b"q\"'<&># \x1b\x01\xff\xc3\xa9"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what)


def shown(name: bytes, keep_controls: bool) -> str:
    """name as a report must carry it: bytes that are not UTF-8 as U+FFFD
    (as Python decodes them), control characters kept or replaced."""
    text = name.decode("utf-8", "replace")
    if keep_controls:
        return text
    return "".join("\ufffd" if ord(c) < 0x20 and c not in "\t\n" else c for c in text)


def text_summary(out: bytes):
    """The family rows and the totals of the text report."""
    lines = out.split(b"\n")
    start = next(i for i, line in enumerate(lines) if line.startswith(b"family     instances"))
    families = []
    for line in lines[start + 1:]:
        row = re.match(rb"^(.*?) +(\d+) +(\d+) +(\d+) +[0-9.]+ +[0-9.]+", line)
        if row is None:
            break
        families.append((row[1].decode("utf-8", "replace"), int(row[2]), int(row[3]), int(row[4])))
    if len(families) > 1:
        families = families[:-1]  # the "all" row
    closing = [line for line in lines if line][-1]  # after the "largest:" line
    passed = re.match(rb"all (\d+) instances passed", closing)
    failed = re.match(rb"(\d+) of (\d+) instances failed", closing)
    total, failed_count = (int(passed[1]), 0) if passed else (int(failed[2]), int(failed[1]))
    return families, total, failed_count


def read_utf8(path):
    with open(path, "rb") as f:
        data = f.read()
    return data.decode("utf-8")  # strict: a report is well-formed UTF-8


def check_json(path, families, total, failed, scenario):
    report = json.loads(read_utf8(path))
    check(list(report) == ["program", "variant", "judge_version", "accounting", "passed", "instances", "failed",
                           "families", "results"], f"{scenario} json: its keys in order {list(report)}")
    check(report["accounting"] in ("cgroup v2", "cgroup v1", "sampling", None),
          f"{scenario} json: accounting {report['accounting']}")
    check(report["instances"] == total and report["failed"] == failed, f"{scenario} json: counts")
    check(report["passed"] == (failed == 0), f"{scenario} json: passed")
    check([(f["name"], f["instances"], f["passed"], f["failed"]) for f in report["families"]] == families,
          f"{scenario} json: families {report['families']} against {families}")
    check(len(report["results"]) == total, f"{scenario} json: results")
    check(sum(r["verdict"] != "passed" for r in report["results"]) == failed, f"{scenario} json: failures")
    for r in report["results"]:
        handle = [key for key in ("seed", "case") if key in r]
        check(len(handle) == 1 and list(r) == ["family"] + handle + ["verdict", "detail", "cpu_seconds",
                                                                     "wall_seconds", "peak_memory_bytes", "replay"],
              f"{scenario} json: the keys of a result in order {list(r)}")
        # The types a reader may rely on: seconds are floats, counts integers.
        check(isinstance(r["cpu_seconds"], float) and isinstance(r["wall_seconds"], float) and
              type(r["peak_memory_bytes"]) is int and type(r.get("seed", 0)) is int,
              f"{scenario} json: the number types of a result {r}")
        check(r["verdict"] in WORDS, f"{scenario} json: verdict word {r['verdict']}")
    return report


def check_junit(path, families, total, failed, scenario):
    subprocess.run(["xmllint", "--noout", path], check=True)
    root = ET.parse(path).getroot()
    check(root.tag == "testsuites" and int(root.get("tests")) == total and int(root.get("failures")) == failed,
          f"{scenario} junit: the counts of <testsuites>")
    suites = root.findall("testsuite")
    check([(s.get("name"), int(s.get("tests")), int(s.get("tests")) - int(s.get("failures")),
            int(s.get("failures"))) for s in suites] == families, f"{scenario} junit: the suites")
    for suite in suites:
        cases = suite.findall("testcase")
        check(len(cases) == int(suite.get("tests")), f"{scenario} junit: testcases of {suite.get('name')}")
        check(sum(c.find("failure") is not None for c in cases) == int(suite.get("failures")),
              f"{scenario} junit: failures of {suite.get('name')}")
        for case in cases:
            failure = case.find("failure")
            if failure is not None:
                check(failure.get("message") in WORDS and failure.text, f"{scenario} junit: a <failure>")
    return root


def failed_numbers(prove_out: str):
    """The test numbers of prove's "Failed tests:  3, 5-7" lines (a long
    list goes on over indented lines)."""
    numbers = []
    listing = False
    for line in prove_out.split("\n"):
        head = re.match(r"^  Failed tests?:\s+(.*)$", line)
        if head is None and not (listing and re.match(r"^\s+[0-9][0-9, -]*$", line)):
            listing = False
            continue
        listing = True
        for part in (head[1] if head else line).replace(" ", "").split(","):
            if part:
                low, _, high = part.partition("-")
                numbers.extend(range(int(low), int(high or low) + 1))
    return numbers


def check_harnesses(path, tests, diagnostics, scenario):
    """TAP::Parser and prove read the report: the same test lines, the
    same failures, the same diagnostics as the YAML reader, no parse error."""
    failed = [int(re.match(r"^not ok (\d+)", line)[1]) for line in tests if line.startswith("not ok")]
    parsed = json.loads(subprocess.run(["perl", os.path.join(TESTS_DIR, "tap_harness.pl"), path],
                                       capture_output=True, check=True).stdout)
    check(parsed["version"] == 13 and parsed["parse_errors"] == [], f"{scenario} TAP::Parser: {parsed['parse_errors']}")
    check(parsed["plan"] == f"1..{len(tests)}" and parsed["tests_run"] == len(tests), f"{scenario} TAP::Parser: plan")
    check(parsed["failed"] == failed, f"{scenario} TAP::Parser: failed {parsed['failed']} against {failed}")
    read = [t["diagnostics"] for t in parsed["tests"] if not t["ok"]]
    differing = [(key, a.get(key), b[key]) for a, b in zip(read, diagnostics) for key in b if a.get(key) != b[key]]
    check(len(read) == len(diagnostics) and not differing, f"{scenario} TAP::Parser: diagnostics {differing}")
    prove = subprocess.run(["prove", "-e", "cat", path], capture_output=True, text=True)
    check("Parse errors" not in prove.stdout and prove.stderr == "", f"{scenario} prove: {prove.stdout}{prove.stderr}")
    if failed:
        check(prove.returncode != 0 and prove.stdout.rstrip().endswith("Result: FAIL"), f"{scenario} prove: FAIL")
        check(failed_numbers(prove.stdout) == failed, f"{scenario} prove: failed tests in {prove.stdout}")
    else:
        check(prove.returncode == 0 and prove.stdout.rstrip().endswith("Result: PASS"), f"{scenario} prove: PASS "
                                                                                       f"{prove.stdout}")


def check_tap(path, total, failed, scenario):
    lines = read_utf8(path).split("\n")
    check(lines[0] == "TAP version 13", f"{scenario} tap: version line")
    plan = next(line for line in lines if re.match(r"^1\.\.\d+$", line))
    check(plan == f"1..{total}", f"{scenario} tap: plan {plan}")
    tests = [line for line in lines if re.match(r"^(not )?ok \d+ - ", line)]
    check(len(tests) == total, f"{scenario} tap: test lines")
    check(sum(line.startswith("not ok") for line in tests) == failed, f"{scenario} tap: not ok lines")
    blocks = re.findall(r"\n  ---\n(.*?)\n  \.\.\.\n", "\n".join(lines), re.S)
    check(len(blocks) == failed, f"{scenario} tap: diagnostic blocks")
    check(not re.search(r": [|>][-+0-9]", "\n".join(lines)), f"{scenario} tap: a block scalar with an indicator")
    diagnostics = []
    for block in blocks:
        diagnostic = yaml.safe_load("".join(line[2:] + "\n" for line in block.split("\n")))
        diagnostics.append(diagnostic)
        check(diagnostic["verdict"] in WORDS and "detail" in diagnostic and "replay" in diagnostic,
              f"{scenario} tap: a diagnostic block {diagnostic}")
        if "differences" in diagnostic:
            # A block without an indentation indicator starts at its first
            # line's indentation: the lines below keep theirs relative to it.
            check(re.match(r"line \d+ of standard (output|error):\n  expected: ", diagnostic["differences"]),
                  f"{scenario} tap: the differences {diagnostic['differences']!r}")
    check_harnesses(path, tests, diagnostics, scenario)
    return tests, diagnostics


def check_csv(path, total, failed, scenario):
    with open(path, "rb") as f:
        data = f.read()
    check(data.endswith(b"\r\n") and b"\n" not in data.replace(b"\r\n", b""), f"{scenario} csv: CRLF rows")
    rows = list(csv.reader(io.StringIO(data.decode("utf-8"), newline="")))
    check(rows[0] == ["family", "case", "verdict", "cpu_seconds", "wall_seconds", "peak_memory_bytes",
                      "detail", "accounting"], f"{scenario} csv: header")
    check(len(rows) == total + 1 and all(len(r) == 8 for r in rows), f"{scenario} csv: rows")
    check(sum(r[2] != "passed" for r in rows[1:]) == failed and all(r[2] in WORDS for r in rows[1:]),
          f"{scenario} csv: verdicts")
    return rows


def check_gradescope(path, families, scenario):
    report = json.loads(read_utf8(path))
    check([k for k in report if k != "output"] == ["score", "max_score", "tests"] and isinstance(report["score"], float) and
          all(list(t) == ["name", "score", "max_score", "status", "output"] and isinstance(t["score"], float) and
              type(t["max_score"]) is int for t in report["tests"]), f"{scenario} gradescope: keys and types")
    check(report["max_score"] == len(families) and len(report["tests"]) == len(families),
          f"{scenario} gradescope: one test per family")
    for test, (name, instances, passed, _) in zip(report["tests"], families):
        check(test["name"] == name and test["max_score"] == 1 and abs(test["score"] - passed / instances) < 1e-3,
              f"{scenario} gradescope: the test {test['name']}")
        check(test["status"] == ("passed" if passed == instances else "failed"), f"{scenario} gradescope: status")
    check(abs(report["score"] - sum(t["score"] for t in report["tests"])) < 1e-3, f"{scenario} gradescope: score")


def check_method(paths, method, scenario):
    """Every report names the method the sandbox measured by, as the json's
    "accounting" gives it (whatever this machine has), or none without one."""
    check(method in METHODS + (None,), f"{scenario}: the method {method}")
    root = ET.parse(paths["junit"]).getroot()
    properties = [[(p.get("name"), p.get("value")) for p in suite.iterfind("properties/property")]
                  for suite in root.findall("testsuite")]
    check(all(p == ([("accounting", method)] if method else []) for p in properties),
          f"{scenario} junit: the accounting property {properties}")
    tap = read_utf8(paths["tap"]).split("\n")
    line = f"# measured by {method}"
    check((line in tap[:tap.index(next(t for t in tap if re.match(r"^1\.\.\d+$", t)))]) if method
          else not any("measured by" in t for t in tap), f"{scenario} tap: the comment {line!r}")
    with open(paths["csv"], newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    check(rows[0][-1] == "accounting" and all(r[-1] == (method or "") for r in rows[1:]),
          f"{scenario} csv: the accounting column")
    gradescope = json.loads(read_utf8(paths["gradescope"]))
    check(gradescope.get("output") == (f"measured by {method}" if method else None),
          f"{scenario} gradescope: the output {gradescope.get('output')!r}")


def run_scenario(scenario, work, args, program):
    paths = {f: os.path.join(work, f"{scenario}.{f}") for f in FORMATS}
    command = [JUDGE] + args + [f"--report={f}:{p}" for f, p in paths.items()] + ["--"] + program
    run = subprocess.run(command, cwd=work, capture_output=True)
    check(run.returncode in (0, 1) and run.stderr == b"", f"{scenario}: status {run.returncode} {run.stderr}")
    families, total, failed = text_summary(run.stdout)
    print(f"{scenario}: {total} instances, {failed} failed, families {families}")
    check(total > 0, f"{scenario}: instances ran")
    check((run.returncode == 1) == (failed > 0), f"{scenario}: exit status")
    report = check_json(paths["json"], families, total, failed, scenario)
    junit = check_junit(paths["junit"], families, total, failed, scenario)
    tap = check_tap(paths["tap"], total, failed, scenario)
    rows = check_csv(paths["csv"], total, failed, scenario)
    check_gradescope(paths["gradescope"], families, scenario)
    check_method(paths, report["accounting"], scenario)
    text_method = re.search(rb"^measured by (.*)$", run.stdout, re.M)
    check((text_method[1].decode() if text_method else None) == report["accounting"], f"{scenario} text: the method")
    check(not [n for n in os.listdir(work) if n.startswith(".")], f"{scenario}: no temporary file left")
    return run, report, junit, tap, rows


def every_verdict(work):
    """The record of every verdict, in every format: each word once."""
    out = os.path.join(work, "records")
    os.mkdir(out)
    subprocess.run([RECORDS, out], check=True)
    paths = {f: os.path.join(out, f"records.{f}") for f in FORMATS}
    with open(os.path.join(out, "records.text"), "rb") as f:
        text = f.read()
    families, total, failed = text_summary(text)
    scenario = "every verdict"
    check((total, failed) == (len(WORDS), len(WORDS) - 1), f"{scenario}: {total} instances, {failed} failed")
    report = check_json(paths["json"], families, total, failed, scenario)
    junit = check_junit(paths["junit"], families, total, failed, scenario)
    tap = check_tap(paths["tap"], total, failed, scenario)
    rows = check_csv(paths["csv"], total, failed, scenario)
    check_gradescope(paths["gradescope"], families, scenario)
    check(report["accounting"] == "cgroup v1", f"{scenario} json: the record's method")
    check_method(paths, report["accounting"], scenario)
    check(sorted(r["verdict"] for r in report["results"]) == sorted(WORDS), f"{scenario} json: the words")
    check(sorted(r[2] for r in rows[1:]) == sorted(WORDS), f"{scenario} csv: the words")
    check(sorted(d["verdict"] for d in tap[1]) == sorted(WORDS - {"passed"}), f"{scenario} tap: the words")
    check(sorted(f.get("message") for f in junit.iter("failure")) == sorted(WORDS - {"passed"}),
          f"{scenario} junit: the words")
    lines = text.decode("utf-8").split("\n")
    summary = next(line for line in lines if line.startswith("verdicts "))
    for name in NAMES[1:]:
        check(any(re.match(rf"FAIL verdicts:\d+: {name}$", line) for line in lines), f"{scenario} text: {name}")
        check(f"1 {name}" in summary, f"{scenario} text summary: {name} in {summary}")
    check("      actual:   Prvociselny rozklad cisla 10 je:\u2420" in lines, f"{scenario} text: the trailing blank")


def check_tap_parser(node_modules):
    """A failing and a passing run, read by the npm tap-parser in strict
    mode: its counts and failed ids equal the test lines, its diagnostics
    the YAML reader's, and no line is left that it could not read."""
    node = shutil.which("node")
    if node is None or not os.path.isdir(os.path.join(node_modules, "tap-parser")):
        print(f"SKIPPED: no node or no tap-parser in {node_modules} (scripts/install-deps.sh installs it with npm)")
        return SKIPPED if os.environ.get("CI") != "true" or shutil.which("npm") is None else 1
    work = tempfile.mkdtemp(prefix="judge-tap-parser.")
    try:
        for scenario, args, program in (("failing", ["--families=examples,hard", "--count=6"],
                                         [CANDIDATE, "--hostile-text"]),
                                        ("passing", ["--families=examples,malformed", "--count=4"], [CANDIDATE])):
            path = os.path.join(work, scenario + ".tap")
            run = subprocess.run([JUDGE] + args + [f"--report=tap:{path}", "--"] + program, cwd=work,
                                 capture_output=True)
            check(run.returncode in (0, 1), f"{scenario}: status {run.returncode} {run.stderr}")
            families, total, failed = text_summary(run.stdout)
            tests, diagnostics = check_tap(path, total, failed, scenario)
            parsed = json.loads(subprocess.run([node, os.path.join(TESTS_DIR, "tap_parser.cjs"), node_modules, path],
                                               capture_output=True, check=True).stdout)
            not_ok = [int(re.match(r"^not ok (\d+)", line)[1]) for line in tests if line.startswith("not ok")]
            print(f"{scenario}: tap-parser read {parsed['count']} tests, {parsed['fail']} failed")
            check(parsed["count"] == total and parsed["fail"] == failed and parsed["ok"] == (failed == 0),
                  f"{scenario} tap-parser: counts {parsed}")
            check(parsed["plan"] == {"start": 1, "end": total} and not parsed["bailout"], f"{scenario} tap-parser: plan")
            check([f["id"] for f in parsed["failures"]] == not_ok and all(f["tapError"] is None
                                                                          for f in parsed["failures"]),
                  f"{scenario} tap-parser: failures {parsed['failures']}")
            check(parsed["extra"] == [], f"{scenario} tap-parser: lines it could not read {parsed['extra']}")
            read = [p["diag"] for p in parsed["points"] if not p["ok"]]
            check(read == diagnostics, f"{scenario} tap-parser: diagnostics {read} against {diagnostics}")
    finally:
        shutil.rmtree(work)
    return report_end()


def report_end():
    if failures:
        print(f"{len(failures)} checks failed")
        return 1
    print("all checks passed")
    return 0


def main():
    for arg in sys.argv[3:]:
        if arg.startswith("--tap-parser="):
            return check_tap_parser(arg[len("--tap-parser="):])
    work = tempfile.mkdtemp(prefix="judge-reports.")
    try:
        # A program path of hostile bytes: a link to the candidate.
        program = os.path.join(work.encode(), b"cand " + HOSTILE_NAME)
        os.symlink(CANDIDATE, program)

        run, report, junit, tap, rows = run_scenario(
            "hostile-output", work, ["--families=examples,hard", "--count=6"], [program, "--hostile-text"])
        check(report["program"][0] == shown(program, True), "json: the program path, with U+FFFD")
        check(any("\\x1b[31m\\x01" in (f.text or "") for f in junit.iter("failure")),
              "junit: the hostile output in a <failure>")
        quoted = shown(program, True).replace("'", "'\\''")  # as the replay command quotes it
        check(all(quoted in d["replay"] for d in tap[1]), "tap: the program path in the replay")

        # A teacher's directory: a case of a hostile name with its expected
        # output, one with an .ans, one alone; the candidate fails the first.
        cases = os.path.join(work.encode(), b"teacher")
        os.mkdir(cases)
        hostile_case = os.path.join(cases, HOSTILE_NAME)
        for path, data in ((hostile_case + b".in", b"2000006\n0\n"),
                           (hostile_case + b".out", b"Prvociselny rozklad cisla 2000006 je:\n2 x 1000003\n"),
                           (os.path.join(cases, b"b.in"), b"10 4 0\n"),
                           (os.path.join(cases, b"b.ans"), b"Prvociselny rozklad cisla 10 je:\n2 x 5\n"
                                                           b"Prvociselny rozklad cisla 4 je:\n2^2\n"),
                           (os.path.join(cases, b"c.in"), b"-1\n")):
            with open(path, "wb") as f:
                f.write(data)
        run, report, junit, tap, rows = run_scenario("test-directory", work, ["--tests=teacher"], [program])
        check(run.stdout.startswith(b"tests teacher: plain layout"), f"the layout line: {run.stdout[:80]}")
        names = [r.get("case") for r in report["results"]]
        check(names == ["b", "c", shown(HOSTILE_NAME, True)], f"json: case names {names}")
        check([c.get("name") for c in junit.iter("testcase")] ==
              ["teacher/b", "teacher/c", "teacher/" + shown(HOSTILE_NAME, False)], "junit: case names")
        check([r[1] for r in rows[1:]] == ["b", "c", shown(HOSTILE_NAME, True)], "csv: case names")
        check([r[2] for r in rows[1:]] == ["passed", "passed", "wrong_output"], f"csv: verdicts {rows}")
        hostile_line = "not ok 3 - teacher/" + shown(HOSTILE_NAME, False).replace("#", "\\#") + ": wrong output"
        check(tap[0][2] == hostile_line, f"tap: {tap[0][2]!r} against {hostile_line!r}")
        check(tap[1][0]["input"] == "2000006\n0\n", f"tap: the input's bytes {tap[1][0]}")

        run_scenario("all-passed", work, ["--families=examples,malformed", "--count=4"], [CANDIDATE])
        every_verdict(work)

        # One report on standard output in place of the text report.
        only = subprocess.run([JUDGE, "--families=examples", "--report=tap", "--", CANDIDATE, "--header-for-zero"],
                              cwd=work, capture_output=True)
        check(re.match(rb"TAP version 13\n(# measured by (cgroup v2|cgroup v1|sampling)\n)?1\.\.16\n", only.stdout) and b"instances failed" not in only.stdout,
              "tap on standard output, without the text report")
    finally:
        shutil.rmtree(work)
    return report_end()


if __name__ == "__main__":
    sys.exit(main())
