#!/usr/bin/env python3
"""Runs every bridge command line of the README's examples and checks what the README shows.

Usage: readme_examples_test.py README EXAMPLES_DIR BIN_DIR...

The examples are the fenced blocks marked `sh` that run bridge:
- a block whose lines begin with "$ " is a transcript: its "$ " lines are run with sh one after
  another in one copy of the examples (so one may edit a file for the next), the lines after
  each up to the next "$ " are its standard output exactly, and "$ echo $?" followed by a number
  is the exit code of the command before it;
- in any other sh block, each line that begins with "bridge " is run with sh (pipes and
  redirections as written) and must exit with 0; a ```dot block right after such a block is
  what that line's bridge prints, and must equal the file the README links to, if any.

Every other command runs in a fresh copy of EXAMPLES_DIR, with the BIN_DIRs (where bridge and tollgate
are) first on PATH. A README without a single example fails: the marker would have been lost.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

COPIED = ["schema.json", "adapters.json", "scripts", "src", "VERSION"]


def blocks(text):
    """(info string, lines, line number) of every fenced block, in order."""
    out = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        m = re.match(r"^```(\S*)\s*$", lines[i])
        if not m:
            i += 1
            continue
        start = i + 1
        j = start
        while j < len(lines) and lines[j] != "```":
            j += 1
        out.append((m.group(1), lines[start:j], start + 1))
        i = j + 1
    return out


def copy_examples(examples):
    work = tempfile.mkdtemp(prefix="bridge-readme-")
    for name in COPIED:
        src = os.path.join(examples, name)
        dst = os.path.join(work, name)
        if os.path.isdir(src):
            shutil.copytree(src, dst)
        else:
            shutil.copy(src, dst)
    return work


def run_in(work, command, path):
    env = {"PATH": path, "TZ": "UTC", "HOME": work}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    done = subprocess.run(["sh", "-c", command], cwd=work, env=env, capture_output=True,
                          text=True, timeout=120)
    return done.returncode, done.stdout, done.stderr


def run(command, examples, path):
    work = copy_examples(examples)
    try:
        return run_in(work, command, path)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    readme, examples, bins = sys.argv[1], sys.argv[2], sys.argv[3:]
    path = os.pathsep.join([os.path.abspath(b) for b in bins] + ["/usr/bin", "/bin"])
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    failures = []
    checked = 0
    found = blocks(text)
    for index, (info, lines, line_no) in enumerate(found):
        if info != "sh":
            continue
        if any(line.startswith("$ ") for line in lines):
            # A transcript: commands, their output, and "echo $?" for the code of the one before.
            steps = []
            for line in lines:
                if line.startswith("$ "):
                    steps.append([line[2:], []])
                elif steps:
                    steps[-1][1].append(line)
            if not any(c.startswith("bridge ") for c, _ in steps):
                continue
            last_code, prev = None, None
            work = copy_examples(examples)
            try:
                for command, shown in steps:
                    if command.strip() == "echo $?":
                        want = shown[0].strip() if shown else ""
                        if str(last_code) != want:
                            failures.append(f"README.md:{line_no}: exit code {last_code}, "
                                            f"README shows {want} (after `{prev}`)")
                        checked += 1
                        continue
                    code, out, err = run_in(work, command, path)
                    expected = "".join(s + "\n" for s in shown)
                    if out != expected:
                        failures.append(f"README.md:{line_no}: `{command}` printed\n{out}--- "
                                        f"README shows\n{expected}--- stderr\n{err}")
                    last_code, prev = code, command
                    checked += 1
            finally:
                shutil.rmtree(work, ignore_errors=True)
            continue
        for line in lines:
            if not line.startswith("bridge "):
                continue
            code, out, err = run(line, examples, path)
            checked += 1
            if code != 0:
                failures.append(f"README.md:{line_no}: `{line}` exited {code}\n{out}{err}")
                continue
            # A dot block right after: what the line's bridge prints, without the pipe.
            nxt = found[index + 1] if index + 1 < len(found) else None
            if nxt and nxt[0] == "dot" and "--graph" in line:
                command = line.split("|")[0].strip()
                code, out, err = run(command, examples, path)
                shown = "".join(s + "\n" for s in nxt[1])
                if out != shown:
                    failures.append(f"README.md:{nxt[2]}: the dot block differs from what "
                                    f"`{command}` prints:\n{out}")
                linked = re.search(r"\[`(examples/[^`]+\.dot)`\]", text)
                if linked:
                    with open(os.path.join(os.path.dirname(readme), linked.group(1)),
                              encoding="utf-8") as f:
                        if f.read() != out:
                            failures.append(f"{linked.group(1)} differs from what `{command}` "
                                            f"prints")
                checked += 1
    if checked == 0:
        failures.append("no example found: the README's sh blocks that run bridge are gone")
    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{checked} checks of README examples, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
