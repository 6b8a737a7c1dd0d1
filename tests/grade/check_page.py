#!/usr/bin/env python3
"""Checks the DOM of the class page as a browser rendered it (--dump-dom),
the page's own text, and the browser's network log: one table row per
submission, one bar per family with the pass rate the json report gives,
and no request to anything but the page's own file."""
import json
import sys
from html.parser import HTMLParser

dom_path, page_path, json_path, netlog_path = sys.argv[1:5]


class Page(HTMLParser):
    def __init__(self):
        super().__init__()
        self.rows = 0
        self.bars = {}
        self.sections = 0
        self.script_ran = False
        self.urls = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "tr" and a.get("class") == "student":
            self.rows += 1
        if tag == "rect" and a.get("class") == "bar":
            self.bars[a["data-family"]] = (float(a["data-rate"]), float(a["width"]))
        if tag == "details":
            self.sections += 1
        for key in ("src", "href", "action", "data", "poster"):
            if key in a and not a[key].startswith("#"):
                self.urls.append(a[key])


with open(json_path, encoding="utf-8") as f:
    report = json.load(f)
dom = Page()
with open(dom_path, encoding="utf-8") as f:
    dom.feed(f.read())
students = report["students"]
assert dom.rows == len(students), (dom.rows, len(students))
assert dom.sections == len(students), dom.sections
assert dom.urls == [], dom.urls
for family in report["families"]:
    name = family["name"]
    built = [s for s in students if s["build"]["ok"]]
    passed = sum(f["passed"] for s in built for f in s["families"] if f["name"] == name)
    total = sum(f["instances"] for s in built for f in s["families"] if f["name"] == name)
    rate, width = dom.bars[name]
    assert abs(rate - passed / total) < 1e-3, (name, rate, passed, total)
    assert abs(width - 320 * rate) < 0.2, (name, width, rate)
assert set(dom.bars) == {f["name"] for f in report["families"]}, dom.bars

with open(page_path, encoding="utf-8") as f:
    text = f.read()
for remote in ("http:", "https:", "//fonts", "@import", "url("):
    assert remote not in text, remote

# Every request the browser made: only file: URLs.
with open(netlog_path, encoding="utf-8") as f:
    log = f.read()
try:
    events = json.loads(log)["events"]
except ValueError:  # the browser may end before closing the array
    events = json.loads(log.rstrip().rstrip(",") + "]}")["events"]
urls = {e["params"]["url"] for e in events if isinstance(e.get("params"), dict) and "url" in e["params"]}
remote = [u for u in urls if not u.startswith(("file:", "data:", "about:", "chrome:"))]
assert remote == [], remote
print(f"ok: {dom.rows} rows, {len(dom.bars)} bars, {len(urls)} URLs requested, all local")
