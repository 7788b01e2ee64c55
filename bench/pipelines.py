#!/usr/bin/env python3
"""Whole-program workloads: bridge against anchors that do the same child-process work, run
side by side. Each round runs every contender once, in turn, so that a change in the machine's
load falls on all of them; the figures are medians over the rounds, and each ratio is the
median of the per-round ratios to the round's first anchor.

The anchors are a plain shell script and, for chains and fanouts, the C limit programs of
bench/limits (built here with cc), which do only the work every step needs.

Usage: bench/pipelines.py BRIDGE [BRIDGE...] [--runs N] [--only NAME...] [--quick]

Several BRIDGE binaries (say a build of main and one of a branch) are measured in the same
rounds and each gets its own line. --quick runs the smallest size of each workload, as CI does.
Nothing here passes or fails on a figure.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def clean(d):
    def run():
        for name in ("bridge_state.json", "bridge.log", ".bridge", "out.json", ".limit",
                     "limit.log", "out.log", "out2.log", "j.xml", "t.json", "r.html"):
            p = os.path.join(d, name)
            if os.path.isdir(p):
                shutil.rmtree(p)
            elif os.path.exists(p):
                os.remove(p)
    return run


def run_once(cmd, cwd):
    """Wall time and CPU time (user + system, the child and every child it waited for) of one
    run of `cmd`, in seconds."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    proc.stderr.close()
    if proc.returncode != 0:
        raise SystemExit(f"{cmd[0]} failed with {proc.returncode}: {err.decode()[-400:]}")
    return elapsed, usage.ru_utime + usage.ru_stime


def peak_rss(cmd, cwd):
    """Peak resident memory of `cmd` in bytes, from the kernel's account of the child."""
    pid = os.fork()
    if pid == 0:
        os.chdir(cwd)
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.dup2(fd, 2)
        os.execv(cmd[0], cmd)
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        raise SystemExit(f"{cmd[0]} failed with status {status}")
    return usage.ru_maxrss * 1024


def compare(name, contenders, runs, goal):
    """contenders: [(label, cmd, cwd, prepare)]; the first whose label is not a bridge is the
    anchor of the ratios. Prints the medians of wall and CPU time of each contender and the
    medians of their per-round ratios to the anchor's; returns the wall times."""
    walls = {label: [] for label, *_ in contenders}
    cpus = {label: [] for label, *_ in contenders}
    for _ in range(runs):
        for label, cmd, cwd, prepare in contenders:
            if prepare:
                prepare()
            wall, cpu = run_once(cmd, cwd)
            walls[label].append(wall)
            cpus[label].append(cpu)
    anchor = next(label for label, *_ in contenders if not label.startswith("bridge"))
    print(f"{name}  (medians of {runs} alternating rounds; goal: {goal})")
    print(f"  {'':<22} {'wall':>10}    {'x ' + anchor:>10} {'cpu':>10}    {'x ' + anchor:>10}")
    for label, *_ in contenders:
        wall_ratio = statistics.median(a / b for a, b in zip(walls[label], walls[anchor]))
        cpu_ratio = statistics.median(a / max(b, 1e-6) for a, b in zip(cpus[label], cpus[anchor]))
        print(f"  {label:<22} {statistics.median(walls[label]) * 1000:10.1f} ms x{wall_ratio:9.2f}"
              f" {statistics.median(cpus[label]) * 1000:10.1f} ms x{cpu_ratio:9.2f}")
    return walls


def bridges_as(bridges, args_for, cwd, prepare):
    return [(label, [path] + args_for, cwd, prepare) for label, path in bridges]


def build_limits(work):
    out = {}
    for name, extra in (("chain_limit", []), ("fanout_limit", ["-pthread"]), ("repeat", [])):
        exe = os.path.join(work, name)
        subprocess.run(["cc", "-O2", "-o", exe, os.path.join(HERE, "limits", name + ".c")] + extra,
                       check=True)
        out[name] = exe
    return out


STEP = ('#!/bin/sh\nfor last; do :; done\n'
        'v=$(sed -n \'s/^ *"k[0-9]*": \\([0-9]*\\).*/\\1/p\' "$last" | head -n 1)\n'
        'printf \'{"chain": {"k%s": %s}}\\n\' "$1" "$(( ${v:-0} + 1 ))" > "$last"\n')


# The trivial step: one shell that writes the next value, and nothing else, so that a chain of
# them shows what bridge itself costs a step. $0 is the step's index, $1 the exchange file.
TRIVIAL = 'printf \'{"chain": {"k%s": %s}}\\n\' "$0" $(($0 + 1)) > "$1"'


def step_command(trivial, index):
    return ["sh", "-c", TRIVIAL, index] if trivial else ["./step.sh", index]


def chain_dir(n, trivial=False):
    """A directory with a chain of `n` adapters, each requiring the product of the one before,
    and chain.sh doing the same steps in a plain shell loop."""
    d = tempfile.mkdtemp(prefix="bench-chain-")
    schema = {f"chain.k{i}": {"type": "int", "description": "link"} for i in range(n)}
    write(f"{d}/schema.json", json.dumps({"version": "0.0.1", "schema": schema}))
    # Each step reads the previous value from the exchange file and writes the next one.
    write(f"{d}/step.sh", STEP, 0o755)
    write(f"{d}/trivial.sh", TRIVIAL, 0o644)
    adapters = []
    for i in range(n):
        cfg = {"command": step_command(trivial, str(i)), "produce": [f"chain.k{i}"]}
        if i:
            cfg["require"] = [f"chain.k{i - 1}"]
        adapters.append({"name": f"a{i}", "type": "ConfiguredExecutable", "stage": "build",
                         "config": cfg})
    write(f"{d}/adapters.json", json.dumps(adapters))
    shell = ("#!/bin/sh\nset -e\nt=$(mktemp -d)\necho '{}' > $t/data.json\nT=$(cat trivial.sh)\n"
             f"i=0\nwhile [ $i -lt {n} ]; do "
             + ('sh -c "$T"' if trivial else "./step.sh") +
             " $i $t/data.json > /dev/null; "
             "i=$((i+1)); done\nrm -rf $t\n")
    write(f"{d}/chain.sh", shell, 0o755)
    return d


def chain(bridges, limits, runs, n, trivial=False):
    """N adapters, each requiring the product of the one before; each step a small script of
    sed, head and a subshell (what a real step looks like), or with `trivial` one shell that
    only writes its value (what bridge itself costs)."""
    d = chain_dir(n, trivial)
    contenders = [("C limit", [limits["chain_limit"], str(n)] + step_command(trivial, "{}"), d,
                   clean(d)),
                  ("sh", ["./chain.sh"], d, None)]
    contenders += bridges_as(bridges, ["--model", "schema.json", "--adapters", "adapters.json",
                                       "--stage", "build"], d, clean(d))
    goal = ("within 1.15x the C limit's wall and 1.5x its CPU time" if trivial
            else "within 1.15x the C limit")
    samples = compare(f"chain{'-trivial' if trivial else ''}-{n}", contenders, runs, goal)
    for label, _ in bridges:
        print(f"  {label:<22} {statistics.median(samples[label]) / n * 1e6:10.0f} us a step")
    shutil.rmtree(d)


def chain_trivial(bridges, limits, runs, n):
    chain(bridges, limits, runs, n, trivial=True)


def run_view(bridges, limits, runs, n):
    """The chain with the live line, the summary and all three reports, against the chain with
    none of them, for the last BRIDGE given."""
    d = chain_dir(n)
    base = [bridges[-1][1], "--model", "schema.json", "--adapters", "adapters.json", "--stage",
            "build"]
    contenders = [("bare", base + ["--progress=never", "--no-summary"], d, clean(d)),
                  ("bridge viewed", base + ["--progress=always", "--junit", "j.xml", "--trace",
                                            "t.json", "--report", "r.html"], d, clean(d))]
    compare(f"run-view-{n}", contenders, max(runs, 3) * 2, "<= 1.02x bare")
    shutil.rmtree(d)


def fanout(bridges, limits, runs, n):
    """N independent adapters each sleeping 0.3 s: they must overlap."""
    d = tempfile.mkdtemp(prefix="bench-fanout-")
    adapters = [{"name": f"s{i}", "type": "ConfiguredExecutable", "stage": "build",
                 "config": {"command": ["sh", "-c", "sleep 0.3"]}} for i in range(n)]
    write(f"{d}/adapters.json", json.dumps(adapters))
    contenders = [("C limit, 8 threads",
                   [limits["fanout_limit"], str(n), "8", "sh", "-c", "sleep 0.3"], d, clean(d)),
                  ("one sleep", ["sleep", "0.3"], d, None)]
    contenders += bridges_as(bridges, ["--adapters", "adapters.json", "--stage", "build"], d,
                             clean(d))
    compare(f"fanout-{n}", contenders, runs,
            "2000 within 1.5x the C limit, 300 within 1.3x one sleep")
    shutil.rmtree(d)


def chatty_dir(prefix, lines, script=None):
    """A directory with one adapter, "chatty", printing `lines` lines (by `seq`, or by the
    shell `script`)."""
    d = tempfile.mkdtemp(prefix=prefix)
    adapters = [{"name": "chatty", "type": "ConfiguredExecutable", "stage": "build",
                 "config": {"command": ["sh", "-c", script or f"seq {lines}"]}}]
    write(f"{d}/adapters.json", json.dumps(adapters))
    return d


def output(bridges, limits, runs, lines):
    """One adapter printing `lines` lines: both copies (log file and events). bridge's tool is
    the anchor's own producer, `seq | sed`; the anchor writes its output twice with tee."""
    tool = f"seq {lines} | sed 's/^/OUTPUT /'"
    d = chatty_dir("bench-output-", lines, tool)
    write(f"{d}/shell.sh", f"#!/bin/sh\n{tool} | tee out.log > out2.log\n", 0o755)
    contenders = [("seq|sed|tee", ["./shell.sh"], d, clean(d))]
    contenders += bridges_as(bridges, ["--adapters", "adapters.json", "--stage", "build"], d,
                             clean(d))
    compare(f"output-{lines}", contenders, runs, "within 1.5x seq|sed|tee")
    shutil.rmtree(d)


def output_secrets(bridges, limits, runs, lines):
    """The output workload with five sensitive resources set, two of whose values occur in the
    output, against the same run without them: masking may cost at most 5%."""
    d = chatty_dir("bench-secrets-", lines)
    values = ["s3cr3t-token-a", "an0ther-secret-b", "ghp_0123456789abcdef", "123456", "99999"]
    schema = {f"bench.secret{i}": {"type": "string", "isSensitive": True}
              for i in range(len(values))}
    write(f"{d}/schema.json", json.dumps({"version": "0.0.1", "schema": schema}))
    plain = ["--adapters", "adapters.json", "--stage", "build"]
    secret = plain + ["--model", "schema.json"] + [f"bench.secret{i}={v}"
                                                   for i, v in enumerate(values)]
    contenders = [("no secrets", [bridges[0][1]] + plain, d, clean(d))]
    contenders += bridges_as(bridges, secret, d, clean(d))
    compare(f"secrets-{lines}", contenders, runs, "within 1.05x no secrets")
    shutil.rmtree(d)


def memory(bridges, limits, runs, lines):
    """Peak resident memory of a run whose one tool prints `lines` lines."""
    d = chatty_dir("bench-memory-", lines)
    print(f"peak-rss-{lines}  (goal: under 100 MB)")
    for label, path in bridges:
        clean(d)()
        rss = peak_rss([path, "--adapters", "adapters.json", "--stage", "build"], d)
        print(f"  {label:<22} {rss / 2**20:10.1f} MiB   {rss / lines:8.1f} bytes a line")
    shutil.rmtree(d)


def startup(bridges, limits, runs, _):
    """bridge --version and a run with no adapters, against /bin/true, timed by bench/limits
    repeat (a script's own process start would drown the figures)."""
    d = tempfile.mkdtemp(prefix="bench-startup-")
    for name, args, goal in (("--version", ["--version"], "at most 2x /bin/true"),
                             ("empty run", [], "under 3 ms"),
                             ("empty run again", [], "the outputs replaced, and synced")):
        fresh = ["--fresh"] if name == "empty run" else []
        command = [limits["repeat"]] + fresh + [str(runs * 40), "/bin/true"]
        for _, path in bridges:
            command += ["--", path] + args
        rounds = [list(map(float, subprocess.run(command, cwd=d, check=True, text=True,
                                                 stdout=subprocess.PIPE).stdout.split()))
                  for _ in range(5)]
        print(f"{name}  (medians of 5 alternating sets of {runs * 40} runs; goal: {goal})")
        for k, label in enumerate(["true"] + [label for label, _ in bridges]):
            ours = statistics.median(r[k] for r in rounds)
            ratio = statistics.median(r[k] / r[0] for r in rounds)
            print(f"  {label:<22} {ours / 1000:10.2f} ms   x{ratio:6.2f} true")
    shutil.rmtree(d)


def state_file(bridges, limits, runs, n):
    """A state file of N resources read with --state and written with --out."""
    d = tempfile.mkdtemp(prefix="bench-state-")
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
    contenders = [("python3", ["python3", "dump.py"], d, None)]
    contenders += bridges_as(bridges, ["--model", "schema.json", "--state", "state.json", "--out",
                                       "out.json"], d, clean(d))
    compare(f"state-{n}", contenders, runs, "whole program; the document itself: state_doc.sh")
    shutil.rmtree(d)


def plan(bridges, limits, runs, n):
    """--plan gitlab of N adapters (a chain with a fan-in of every hundredth), against --check
    of the same files: the plan's own cost is the difference."""
    d = chain_dir(n, trivial=True)
    adapters = json.load(open(f"{d}/adapters.json"))
    for i in range(100, n, 100):
        adapters[i]["config"].setdefault("require", []).append(f"chain.k{i - 100}")
    write(f"{d}/adapters.json", json.dumps(adapters))
    words = ["--model", "schema.json", "--adapters", "adapters.json", "--stage", "build"]
    contenders = [(f"check {label}", [path] + words + ["--check"], d, None)
                  for label, path in bridges]
    contenders += bridges_as(bridges, words + ["--plan", "gitlab", "plan.yml"], d, None)
    compare(f"plan-{n}", contenders, runs, "planning 2000 adapters under 1 s")
    shutil.rmtree(d)


WORKLOADS = {
    "chain": (chain, [100, 1000, 2000], [100]),
    "chain-trivial": (chain_trivial, [100, 1000, 2000], [100]),
    "runview": (run_view, [100], [100]),
    "fanout": (fanout, [300, 2000], [300]),
    "output": (output, [200_000, 5_000_000], [200_000]),
    "secrets": (output_secrets, [200_000], [200_000]),
    "memory": (memory, [10_000_000], [1_000_000]),
    "startup": (startup, [0], [0]),
    "state": (state_file, [2000], [2000]),
    "plan": (plan, [2000], [2000]),
}


def main():
    import functools
    import builtins
    builtins.print = functools.partial(builtins.print, flush=True)
    ap = argparse.ArgumentParser()
    ap.add_argument("bridges", nargs="+", metavar="BRIDGE")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--only", nargs="*", default=list(WORKLOADS))
    ap.add_argument("--quick", action="store_true", help="the smallest size of each workload")
    ap.add_argument("--sizes", type=int, nargs="*", help="these sizes instead of the usual ones")
    args = ap.parse_args()
    bridges = [(f"bridge {i + 1}" if len(args.bridges) > 1 else "bridge", os.path.abspath(b))
               for i, b in enumerate(args.bridges)]
    if len(bridges) > 1:
        for label, path in bridges:
            print(f"{label}: {path}")
    work = tempfile.mkdtemp(prefix="bench-limits-")
    limits = build_limits(work)
    for name in args.only:
        fn, sizes, quick = WORKLOADS[name]
        for size in args.sizes or (quick if args.quick else sizes):
            fn(bridges, limits, args.runs, size)
    shutil.rmtree(work)


if __name__ == "__main__":
    main()
