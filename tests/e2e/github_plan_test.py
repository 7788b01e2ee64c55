#!/usr/bin/env python3
"""--plan github for the shipped example, checked for structure with PyYAML (no runner here):
every job needs only jobs before it and downloads each one's artifact into .bridge, uploads its
own with hidden files, runs bridge with --only; the last job runs always and collects. Then the
stale-plan check: --check exits 0 for the file as written and 9 once it differs.
Usage: github_plan_test.py SOURCE_DIR BRIDGE"""
import os
import shutil
import subprocess
import sys
import tempfile

import yaml

source, bridge = sys.argv[1], sys.argv[2]
work = tempfile.mkdtemp()
try:
    for name in ("schema.json", "adapters.json", "scripts", "src", "VERSION"):
        src = os.path.join(source, "examples", name)
        (shutil.copytree if os.path.isdir(src) else shutil.copy)(src, os.path.join(work, name))
    args = [bridge, "--model", "schema.json", "--adapters", "adapters.json", "--stage", "build",
            "--stage", "report", "--strict", "--plan", "github", "workflow.yml"]
    run = lambda more: subprocess.run(args + more, cwd=work, capture_output=True, text=True)
    written = run([])
    assert written.returncode == 0, written.stderr
    flow = yaml.safe_load(open(os.path.join(work, "workflow.yml")))
    jobs = flow["jobs"]
    order = list(jobs)
    assert order[-1] == "pipeline", order
    for index, (name, job) in enumerate(jobs.items()):
        needs = job.get("needs", [])
        assert all(order.index(n) < index for n in needs), (name, needs)
        assert job["if"] == "always()", name
        steps = job["steps"]
        assert steps[0]["uses"] == "actions/checkout@v4", name
        downloads = [s["with"] for s in steps if s.get("uses") == "actions/download-artifact@v4"]
        assert [d["name"] for d in downloads] == ["bridge-" + n for n in needs], (name, downloads)
        assert all(d["path"] == ".bridge" for d in downloads), name
        upload = [s for s in steps if s.get("uses") == "actions/upload-artifact@v4"]
        assert len(upload) == 1 and upload[0]["with"]["include-hidden-files"] is True, name
        assert upload[0]["with"]["name"] == "bridge-" + name and upload[0]["if"] == "always()"
        command = [s["run"] for s in steps if "run" in s][0]
        if name == "pipeline":
            assert "--collect" in command and len(needs) == len(jobs) - 1, command
        else:
            assert f"--only {name} " in command, command
    assert sorted(jobs["report"]["needs"]) == ["lint", "project-info", "trigger-check"]
    assert jobs["lint"]["needs"] == ["project-info"]

    fresh = run(["--check"])
    assert fresh.returncode == 0, fresh.stdout + fresh.stderr
    with open(os.path.join(work, "workflow.yml"), "a") as f:
        f.write("# edited by hand\n")
    stale = run(["--check"])
    assert stale.returncode == 9, stale.returncode
    assert "is not the pipeline the adapters give today" in stale.stdout + stale.stderr
    # The example's committed plans are what the adapters give today.
    for service, name in (("github", "github-workflow-planned.yml"),
                          ("gitlab", "gitlab-ci-child.yml")):
        committed = os.path.join(source, "examples", "ci", name)
        check = subprocess.run(args[:-2] + [service, committed, "--check"], cwd=work,
                               capture_output=True, text=True)
        assert check.returncode == 0, (name, check.stdout + check.stderr)
    print("github_plan_test: the planned workflow has its structure; a stale one exits 9")
finally:
    shutil.rmtree(work)
