#!/usr/bin/env python3
"""Runs bridge with its standard error on a pseudo-terminal and reports what the terminal got.

Usage: pty_progress.py BRIDGE DIR [ENV=VALUE...] -- [ARG...]
The pipeline in DIR waits for a file "go" there; it is made once the terminal has seen the status
line drawn twice and showing an adapter waiting (at once when no status line is expected, see
--progress=never). Prints facts,
one a line: "draws N", "colour" (some line had colours), "line TEXT" for every distinct status
drawn (colours removed), "cleared", "stdout-clean", "exit N".
"""

import os
import pty
import re
import select
import subprocess
import sys
import time

bridge, workdir = sys.argv[1], sys.argv[2]
rest = sys.argv[3:]
split = rest.index("--")
env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC", "TERM": "xterm"}
for item in rest[:split]:
    name, _, value = item.partition("=")
    env[name] = value
for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
    if name in os.environ:
        env[name] = os.environ[name]
args = rest[split + 1:]
expect_line = "--progress=never" not in args

master, slave = pty.openpty()
proc = subprocess.Popen([bridge] + args, cwd=workdir, stdin=subprocess.DEVNULL,
                        stdout=subprocess.PIPE, stderr=slave, env=env)
os.close(slave)
if not expect_line:
    open(os.path.join(workdir, "go"), "w").close()

DRAW = b"\r\x1b[K["
got = b""
released = not expect_line
deadline = time.monotonic() + 120  # a hang guard only
while time.monotonic() < deadline:
    ready, _, _ = select.select([master], [], [], 0.05)
    if ready:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the last writer has gone
            break
        if not chunk:
            break
        got += chunk
    # Released once the line has been drawn twice and shows the consumer waiting.
    if not released and got.count(DRAW) >= 2 and b"waiting for" in got[got.rfind(DRAW):]:
        open(os.path.join(workdir, "go"), "w").close()
        released = True
    if proc.poll() is not None and not ready:
        break
out = proc.stdout.read()
code = proc.wait()

print("draws", got.count(DRAW))
# Every line drawn, in order, without repeats; which of them the run reached depends on timing.
drawn = []
for part in got.split(DRAW)[1:]:
    end = part.find(b"\r")
    line = b"[" + (part[:end] if end >= 0 else part)
    if b"\x1b[" in line and "colour" not in drawn:
        drawn.append("colour")
    text = re.sub(rb"\x1b\[[0-9;]*m", b"", line).decode()
    if "line " + text not in drawn:
        drawn.append("line " + text)
for fact in drawn:
    print(fact)
last = got.rfind(DRAW)
if last >= 0:
    after = got[last + 4:]
    end = after.find(b"\r")
    if end >= 0 and after[end:].startswith(b"\r\x1b[K") and not after[end + 4:].startswith(b"["):
        print("cleared")
if b"\x1b" not in out and b"\r" not in out:
    print("stdout-clean")
print("exit", code)
