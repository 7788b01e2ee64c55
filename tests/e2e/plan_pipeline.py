#!/usr/bin/env python3
"""Writes a pipeline of 30 adapters into DIR (schema.json, adapters.json, step.py): a diamond, a
fan-out of 10 and its fan-in, a default adapter, an optional input and a chain. Each step sets
v.<name> to its name followed by the values it read, so a value shows the whole road it took;
the step named by PIPELINE_FAIL fails."""
import json
import os
import sys

STEP = r'''import json, os, sys
name, path = sys.argv[1], sys.argv[2]
with open(path) as f:
    data = json.load(f)
if os.environ.get("PIPELINE_FAIL") == name:
    sys.exit("step " + name + " fails as asked")
values = data.get("v", {})
limit = data.get("k", {}).get("limit")
seen = sorted(f"{k}={v}" for k, v in values.items())
if limit is not None:
    seen.append(f"limit={limit}")
out = {"v": {name: name + "(" + ",".join(seen) + ")"}}
with open(path, "w") as f:
    json.dump(out, f)
'''


def main():
    root = sys.argv[1]
    adapters = []
    names = []

    def step(name, require=(), optional=(), extra_require=()):
        names.append(name)
        adapters.append({
            "name": name, "type": "ConfiguredExecutable", "stage": "build",
            "config": {"command": ["python3", "step.py", name],
                       "require": ["v." + r for r in require] + list(extra_require),
                       "optional": list(optional),
                       "produce": ["v." + name]}})

    step("top")
    step("left", ["top"])
    step("right", ["top"])
    step("bottom", ["left", "right"])
    step("spread")
    for i in range(1, 11):
        step(f"fan{i}", ["spread"])
    step("join", [f"fan{i}" for i in range(1, 11)])
    step("limited", [], extra_require=["k.limit"])
    adapters.append({"name": "limit", "type": "default", "stage": "build",
                     "config": {"set": {"key": "k.limit", "value": 7}}})
    step("curious", ["bottom"], optional=["v.top", "v.nothere"])
    previous = "join"
    for i in range(1, 13):
        step(f"chain{i}", [previous])
        previous = f"chain{i}"
    assert len(names) == 30, len(names)
    schema = {"version": "0.0.1",
              "schema": {"k.limit": {"type": "int"}, "v.nothere": {"type": "string"},
                         **{"v." + n: {"type": "string"} for n in names}}}
    with open(os.path.join(root, "schema.json"), "w") as f:
        json.dump(schema, f, indent=1)
    with open(os.path.join(root, "adapters.json"), "w") as f:
        json.dump(adapters, f, indent=1)
    with open(os.path.join(root, "step.py"), "w") as f:
        f.write(STEP)


if __name__ == "__main__":
    main()
