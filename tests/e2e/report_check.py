#!/usr/bin/env python3
"""Reads a report file of bridge the way its consumers do and prints what it found, one fact a
line, for the end-to-end tests to compare. Exits non-zero when the file does not parse.

Usage: report_check.py junit|trace|html FILE
"""

import html.parser
import json
import sys
import xml.etree.ElementTree as ET


def junit(path):
    # A tiny consumer: what a CI test-report widget reads of the file.
    root = ET.parse(path).getroot()
    assert root.tag == "testsuites", root.tag
    totals = {k: int(root.get(k)) for k in ("tests", "failures", "errors", "skipped")}
    float(root.get("time"))
    counted = {"tests": 0, "failures": 0, "errors": 0, "skipped": 0}
    for suite in root.findall("testsuite"):
        cases = suite.findall("testcase")
        assert int(suite.get("tests")) == len(cases), suite.get("name")
        assert suite.get("timestamp"), "timestamp"
        for case in cases:
            float(case.get("time"))
            assert case.get("classname") == suite.get("name")
            failure = case.find("failure")
            skipped = case.find("skipped")
            counted["tests"] += 1
            if failure is not None:
                counted["failures"] += 1
                print(f"failure {suite.get('name')}/{case.get('name')}: {failure.get('message')}")
                for line in (failure.text or "").splitlines():
                    print(f"  | {line}")
            elif skipped is not None:
                counted["skipped"] += 1
                print(f"skipped {suite.get('name')}/{case.get('name')}: {skipped.get('message')}")
            else:
                print(f"passed {suite.get('name')}/{case.get('name')}")
    assert counted == totals, (counted, totals)
    print("totals", " ".join(f"{k}={v}" for k, v in sorted(totals.items())))


def trace(path):
    with open(path) as f:
        doc = json.load(f)
    names = {}
    spans = {}
    for e in doc["traceEvents"]:
        if e["ph"] == "M" and e["name"] == "thread_name":
            names[e["tid"]] = e["args"]["name"]
        elif e["ph"] == "X":
            spans.setdefault(e["tid"], []).append(e)
    for tid, events in sorted(spans.items()):
        life = [e for e in events if e["cat"] == "adapter"]
        assert len(life) == 1, names[tid]
        outer = life[0]
        inner = sorted((e for e in events if e is not outer), key=lambda e: e["ts"])
        last = outer["ts"]
        for e in inner:
            # Nested in the life span, one after the other.
            assert outer["ts"] <= e["ts"] and e["ts"] + e["dur"] <= outer["ts"] + outer["dur"], e
            assert e["ts"] >= last, e
            last = e["ts"] + e["dur"]
        parts = [e["name"] + (f"[{e['args']['key']}]" if e["cat"] == "wait" else "")
                 for e in inner]
        print(f"{names[tid]} {outer['args']['status']}: {' '.join(parts)}")


class Page(html.parser.HTMLParser):
    VOID = {"meta", "br", "img", "input", "link", "hr", "rect", "line", "path", "circle"}

    def __init__(self):
        super().__init__()
        self.stack = []
        self.facts = []
        self.svgs = []

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for name in ("src", "href"):
            value = a.get(name, "")
            assert not value.startswith(("http:", "https:", "//")), value
        if tag in ("script", "link", "img", "iframe"):
            self.facts.append(f"external {tag}")
        if tag == "svg":
            self.svgs.append(a.get("class"))
        if tag == "g" and a.get("class") in ("bar", "node"):
            self.facts.append(f"{a['class']} {a.get('data-adapter')}")
        if tag not in self.VOID:
            self.stack.append(tag)

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in self.VOID:
            self.stack.pop()

    def handle_endtag(self, tag):
        if tag in self.VOID:
            return
        assert self.stack and self.stack[-1] == tag, (tag, self.stack[-5:])
        self.stack.pop()


def html_parse_error(char):
    # What HTML parsing reports in its input stream: controls other than ASCII white space
    # (C0, DEL, C1), surrogates and noncharacters.
    c = ord(char)
    if c in (0x09, 0x0A, 0x0C, 0x0D):
        return False
    return (c < 0x20 or 0x7F <= c <= 0x9F or 0xD800 <= c <= 0xDFFF or 0xFDD0 <= c <= 0xFDEF
            or (c & 0xFFFE) == 0xFFFE)


def page(path):
    p = Page()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    bad = sorted({f"U+{ord(c):04X}" for c in text if html_parse_error(c)})
    assert not bad, f"parse errors in the input stream: {bad}"
    p.feed(text)
    p.close()
    assert not p.stack, p.stack
    print("svg", " ".join(str(s) for s in p.svgs))
    for fact in p.facts:
        print(fact)


if __name__ == "__main__":
    {"junit": junit, "trace": trace, "html": page}[sys.argv[1]](sys.argv[2])
