#!/usr/bin/env python3
"""The step cache's two figures, each side by side in one run; nothing passes or fails on them.

1. A pipeline of four tools that take a second each (two run at once, two after them), run
   twice with --cache DIR: the second run restores every step. Prints the median wall time of
   the first (filling) and the second (restoring) runs and their ratio.
   The same with the cache on an HTTP server (nginx on 127.0.0.1, started by
   tests/http/cache_server.sh, as the tests do), unless --no-remote.
2. Hashing: an adapter whose "files" glob matches 10,000 files of 10 kB (100 MB). Its key is made
   on every run; the restoring run of bridge against sha256sum over the same files (file names
   from one find, both with a warm page cache). Prints both medians and the ratio.

    bench/step_cache.py BRIDGE [--runs N] [--no-remote]
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def timed(args, cwd, env=None):
    start = time.perf_counter()
    subprocess.run(args, cwd=cwd, env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def pipeline(bridge, runs, store=lambda run: "store", label="--cache DIR"):
    firsts, seconds = [], []
    for run in range(runs):
        work = tempfile.mkdtemp(prefix="bench-cache-")
        try:
            schema = {"version": "0.0.1", "schema": {}}
            adapters = []
            for i in range(4):
                key = f"step.s{i}"
                schema["schema"][key] = {"description": key, "type": "string"}
                script = f"tool{i}.sh"
                with open(os.path.join(work, script), "w") as f:
                    f.write("#!/bin/sh\nsleep 1\nmkdir -p out\necho made > out/f%d\n"
                            "for last; do :; done\n"
                            "printf '{\"step\":{\"s%d\":\"ok\"}}' > \"$last\"\n" % (i, i))
                config = {"command": ["sh", script], "produce": [key],
                          "cache": {"files": [script], "outputs": [f"out/f{i}"]}}
                if i >= 2:
                    config["require"] = [f"step.s{i - 2}"]
                adapters.append({"name": f"t{i}", "type": "ConfiguredExecutable",
                                 "stage": "build", "config": config})
            with open(os.path.join(work, "schema.json"), "w") as f:
                json.dump(schema, f)
            with open(os.path.join(work, "adapters.json"), "w") as f:
                json.dump(adapters, f)
            args = [bridge, "--model", "schema.json", "--adapters", "adapters.json", "--stage",
                    "build", "--cache", store(run), "--no-summary"]
            firsts.append(timed(args, work))
            shutil.rmtree(os.path.join(work, "out"))
            seconds.append(timed(args, work))
            assert os.path.exists(os.path.join(work, "out", "f3")), "the outputs came back"
        finally:
            shutil.rmtree(work)
    first, second = statistics.median(firsts), statistics.median(seconds)
    print(f"pipeline of 4 one-second tools, {label}: first run {first:.3f} s, restoring run "
          f"{second:.3f} s, {first / second:.1f}x faster (median of {runs})")


def remote(bridge, runs):
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "http",
                          "cache_server.sh")
    if not (shutil.which("nginx") or os.path.exists("/usr/sbin/nginx")):
        print("pipeline with --cache http://127.0.0.1: not measured: nginx is missing "
              "(scripts/setup test installs it)")
        return
    server = tempfile.mkdtemp(prefix="bench-cache-server-")
    try:
        port = subprocess.run(["bash", script, "start", server], check=True, text=True,
                              stdout=subprocess.PIPE).stdout.strip()
        # A prefix of its own for each run: each first run fills an empty cache.
        pipeline(bridge, runs, lambda run: f"http://127.0.0.1:{port}/bench{run}",
                 "--cache http://127.0.0.1 (nginx)")
    finally:
        subprocess.run(["bash", script, "stop", server], check=False)
        shutil.rmtree(server)


def hashing(bridge, runs):
    work = tempfile.mkdtemp(prefix="bench-hash-")
    try:
        block = os.urandom(10 * 1024)
        for i in range(10000):
            folder = os.path.join(work, "data", f"d{i // 100:03d}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"f{i:05d}"), "wb") as f:
                f.write(block[i % 97:] + block[:i % 97])
        with open(os.path.join(work, "adapters.json"), "w") as f:
            json.dump([{"name": "h", "type": "ConfiguredExecutable", "stage": "build",
                        "config": {"command": ["true"], "cache": {"files": ["data/**"]}}}], f)
        args = [bridge, "--adapters", "adapters.json", "--stage", "build", "--cache", "store",
                "--no-summary"]
        timed(args, work)  # fills the cache and the page cache
        names = subprocess.run(["find", "data", "-type", "f"], cwd=work, check=True,
                               capture_output=True, text=True).stdout.split()
        sums = ["sha256sum", *names]
        timed(sums, work)
        ours, theirs = [], []
        for _ in range(runs):
            ours.append(timed(args, work))
            theirs.append(timed(sums, work))
        mine, other = statistics.median(ours), statistics.median(theirs)
        print(f"key over 10,000 files (100 MB): bridge's restoring run {mine:.3f} s, sha256sum "
              f"{other:.3f} s, ratio {mine / other:.2f} (median of {runs})")
    finally:
        shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bridge")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--no-remote", action="store_true", help="no cache on an HTTP server")
    args = parser.parse_args()
    bridge = os.path.abspath(args.bridge)
    pipeline(bridge, max(1, args.runs // 2))
    if not args.no_remote:
        remote(bridge, max(1, args.runs // 2))
    hashing(bridge, args.runs)


if __name__ == "__main__":
    main()
