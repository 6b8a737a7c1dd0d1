// Reads a TAP report with the npm tap-parser and prints what it made of it
// as one JSON object: the final results, every test point's id and
// diagnostics, and every line it could not read as TAP (a diagnostic block
// that is not YAML comes back as such a line).
//     node tap_parser.cjs NODE_MODULES REPORT.tap
"use strict";
const fs = require("fs");
const path = require("path");
const { Parser } = require(path.join(process.argv[2], "tap-parser"));

const points = [];
const extra = [];
const parser = new Parser({ strict: true }, (results) => {
  const failures = results.failures.map((f) => ({ id: f.id, tapError: f.tapError || null }));
  process.stdout.write(JSON.stringify({
    ok: results.ok, count: results.count, pass: results.pass, fail: results.fail,
    bailout: results.bailout, plan: { start: results.plan.start, end: results.plan.end },
    failures, points, extra,
  }) + "\n");
});
parser.on("assert", (point) => points.push({ id: point.id, ok: point.ok, name: point.name, diag: point.diag || null }));
parser.on("extra", (line) => extra.push(line));
parser.end(fs.readFileSync(process.argv[3]));
