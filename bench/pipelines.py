#!/usr/bin/env python3
"""Whole-program workloads: bridge against the same child-process work done by a plain shell
script, measured side by side in one run. Prints medians and ratios.

Usage: bench/pipelines.py <bridge> [--runs N] [--only NAME...]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def timed(cmd, cwd, env=None, runs=5, prepare=None):
    """Median wall time of `cmd` over `runs` runs; `prepare` resets the directory first."""
    samples = []
    for _ in range(runs):
        if prepare:
            prepare()
        start = time.perf_counter()
        proc = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
        samples.append(time.perf_counter() - start)
        if proc.returncode != 0:
            raise SystemExit(f"{cmd[0]} failed with {proc.returncode}: {proc.stderr.decode()[-400:]}")
    return statistics.median(samples)


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def report(name, ours, theirs, label, goal):
    ratio = ours / theirs if theirs else float("inf")
    print(f"{name:<14} bridge {ours * 1000:9.1f} ms   {label} {theirs * 1000:9.1f} ms   "
          f"ratio {ratio:5.2f}   (goal {goal})")


def clean(d):
    def run():
        for name in ("bridge_state.json", "bridge.log", ".bridge", "out.json"):
            p = os.path.join(d, name)
            if os.path.isdir(p):
                shutil.rmtree(p)
            elif os.path.exists(p):
                os.remove(p)
    return run


def chain_dir(n=100):
    """A directory with a chain of `n` adapters, each requiring the product of the one before,
    and chain.sh doing the same steps in a plain shell loop."""
    d = tempfile.mkdtemp(prefix="bench-chain-")
    schema = {f"chain.k{i}": {"type": "int", "description": "link"} for i in range(n)}
    write(f"{d}/schema.json", json.dumps({"version": "0.0.1", "schema": schema}))
    # Each step reads the previous value from the exchange file and writes the next one.
    write(f"{d}/step.sh",
          '#!/bin/sh\nfor last; do :; done\n'
          'v=$(sed -n \'s/^ *"k[0-9]*": \\([0-9]*\\).*/\\1/p\' "$last" | head -n 1)\n'
          'printf \'{"chain": {"k%s": %s}}\\n\' "$1" "$(( ${v:-0} + 1 ))" > "$last"\n', 0o755)
    adapters = []
    for i in range(n):
        cfg = {"command": ["./step.sh", str(i)], "produce": [f"chain.k{i}"]}
        if i:
            cfg["require"] = [f"chain.k{i - 1}"]
        adapters.append({"name": f"a{i}", "type": "ConfiguredExecutable", "stage": "build",
                         "config": cfg})
    write(f"{d}/adapters.json", json.dumps(adapters))
    shell = ("#!/bin/sh\nset -e\nt=$(mktemp -d)\necho '{}' > $t/data.json\n"
             f"i=0\nwhile [ $i -lt {n} ]; do ./step.sh $i $t/data.json > /dev/null; "
             "i=$((i+1)); done\nrm -rf $t\n")
    write(f"{d}/chain.sh", shell, 0o755)
    return d


def chain(bridge, runs):
    """100 adapters, each requiring the product of the one before."""
    d = chain_dir()
    ours = timed([bridge, "--model", "schema.json", "--adapters", "adapters.json", "--stage",
                  "build"], d, runs=runs, prepare=clean(d))
    theirs = timed(["./chain.sh"], d, runs=runs)
    report("chain-100", ours, theirs, "sh", "<= 1.5")
    shutil.rmtree(d)


def run_view(bridge, runs):
    """The chain with the live line, the summary and all three reports, against the chain with
    none of them; runs of the two alternate so that the machine's load meets both alike."""
    d = chain_dir()
    base = [bridge, "--model", "schema.json", "--adapters", "adapters.json", "--stage", "build"]
    bare = base + ["--progress=never", "--no-summary"]
    full = base + ["--progress=always", "--junit", "j.xml", "--trace", "t.json", "--report",
                   "r.html"]
    plain, viewed = [], []
    for _ in range(max(runs, 3) * 2):
        plain.append(timed(bare, d, runs=1, prepare=clean(d)))
        viewed.append(timed(full, d, runs=1, prepare=clean(d)))
    report("run-view-100", statistics.median(viewed), statistics.median(plain), "bare",
           "<= 1.02")
    shutil.rmtree(d)


def fanout(bridge, runs):
    """100 independent adapters each sleeping 0.3 s: they must overlap."""
    d = tempfile.mkdtemp(prefix="bench-fanout-")
    adapters = [{"name": f"s{i}", "type": "ConfiguredExecutable", "stage": "build",
                 "config": {"command": ["sh", "-c", "sleep 0.3"]}} for i in range(100)]
    write(f"{d}/adapters.json", json.dumps(adapters))
    ours = timed([bridge, "--adapters", "adapters.json", "--stage", "build"], d, runs=runs,
                 prepare=clean(d))
    theirs = timed(["sleep", "0.3"], d, runs=runs)
    report("fanout-100", ours, theirs, "one sleep", "<= 1.5")
    shutil.rmtree(d)


def state_file(bridge, runs):
    """A 2000-resource state file read with --state and written with --out."""
    d = tempfile.mkdtemp(prefix="bench-state-")
    n = 2000
    schema = {f"bench.group{i % 40}.item{i}": {"type": "string", "description": "item"}
              for i in range(n)}
    write(f"{d}/schema.json", json.dumps({"version": "0.0.1", "schema": schema}))
    data = {"bench": {}}
    for i in range(n):
        data["bench"].setdefault(f"group{i % 40}", {})[f"item{i}"] = f"value number {i}"
    write(f"{d}/state.json", json.dumps({"data": data, "adapters": None}, indent=2))
    write(f"{d}/dump.py",
          "import json\nd = json.load(open('state.json'))\n"
          "json.dump(d, open('out.json', 'w'), indent=2, sort_keys=True)\n")
    ours = timed([bridge, "--model", "schema.json", "--state", "state.json", "--out", "out.json"],
                 d, runs=runs, prepare=clean(d))
    theirs = timed(["python3", "dump.py"], d, runs=runs)
    report("state-2000", ours, theirs, "python3", "<= 0.5")
    shutil.rmtree(d)


def chatty(bridge, runs):
    """One adapter printing 200000 lines: both copies (log file and events)."""
    d = tempfile.mkdtemp(prefix="bench-chatty-")
    adapters = [{"name": "chatty", "type": "ConfiguredExecutable", "stage": "build",
                 "config": {"command": ["sh", "-c", "seq 200000"]}}]
    write(f"{d}/adapters.json", json.dumps(adapters))
    write(f"{d}/shell.sh", "#!/bin/sh\nseq 200000 | sed 's/^/OUTPUT /' | tee out.log > out2.log\n",
          0o755)
    ours = timed([bridge, "--adapters", "adapters.json", "--stage", "build"], d, runs=runs,
                 prepare=clean(d))
    theirs = timed(["./shell.sh"], d, runs=runs)
    report("chatty-200k", ours, theirs, "seq|sed|tee", "<= 2")
    shutil.rmtree(d)


def startup(bridge, runs):
    """bridge --version and a run with no adapters, against /bin/true."""
    d = tempfile.mkdtemp(prefix="bench-startup-")
    true = timed(["/bin/true"], d, runs=runs * 4)
    report("--version", timed([bridge, "--version"], d, runs=runs * 4), true, "true", "-")
    report("empty run", timed([bridge], d, runs=runs * 4, prepare=clean(d)), true, "true", "-")
    shutil.rmtree(d)


WORKLOADS = {"chain": chain, "runview": run_view, "fanout": fanout, "state": state_file, "chatty": chatty,
             "startup": startup}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("bridge")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", nargs="*", default=list(WORKLOADS))
    args = ap.parse_args()
    bridge = os.path.abspath(args.bridge)
    for name in args.only:
        WORKLOADS[name](bridge, args.runs)


if __name__ == "__main__":
    main()
