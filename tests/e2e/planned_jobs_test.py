#!/usr/bin/env python3
"""A planned GitLab pipeline of the shipped example run job by job as a runner runs it: each job in
a fresh copy of the sources that holds only the artifacts of the jobs it needs, with the run's
own options, which the plan hands to every job. Cases:
- --work-dir: every job keeps the directory's .bridge/ as its artifact, so the next job finds the
  states and the last job the run records; a directory outside the checkout is refused.
- --cache with a directory of the checkout: each job has GitLab keep it under a key of its own,
  so the pipeline run twice restores every step the second time, and the last job's summary
  says so.
- a sensitive value given as a KEY=VALUE word is never written into the plan.
Usage: planned_jobs_test.py SOURCE_DIR BRIDGE TOLLGATE"""
import os
import shutil
import subprocess
import sys
import tempfile

import yaml

source, bridge, tollgate = sys.argv[1], sys.argv[2], sys.argv[3]
root = tempfile.mkdtemp()
RUN = ["--model", "schema.json", "--adapters", "adapters.json", "--stage", "build", "--stage",
       "report", "--strict"]


def checkout(path):
    os.makedirs(path)
    for name in ("schema.json", "adapters.json", "scripts", "src", "VERSION"):
        src = os.path.join(source, "examples", name)
        (shutil.copytree if os.path.isdir(src) else shutil.copy)(src, os.path.join(path, name))


def carry(artifact, frm, to):
    src, dst = os.path.join(frm, artifact), os.path.join(to, artifact)
    if os.path.isdir(src):
        shutil.copytree(src, dst, dirs_exist_ok=True)
    elif os.path.isfile(src):
        os.makedirs(os.path.dirname(dst) or to, exist_ok=True)
        shutil.copy(src, dst)


def run_pipeline(plan_file, where, kept):
    """Runs every job of the plan in its own copy, its cache restored from `kept` (a directory
    per cache key) and saved there after the job; the last job's result."""
    plan = yaml.safe_load(open(plan_file))
    jobs = {name: job for name, job in plan.items() if isinstance(job, dict) and "script" in job}
    env = dict(os.environ, PIPELINE_BIN=os.path.dirname(bridge),
               PATH=os.path.dirname(tollgate) + ":/usr/bin:/bin")
    result = None
    for name, job in jobs.items():
        copy = os.path.join(where, name)
        checkout(copy)
        for need in job.get("needs", []):
            for artifact in jobs[need["job"]]["artifacts"]["paths"]:
                carry(artifact, os.path.join(where, need["job"]), copy)
        cache = job.get("cache")
        if cache:
            for path in cache["paths"]:
                carry(path, os.path.join(kept, cache["key"]), copy)
        result = subprocess.run(["sh", "-ec", "\n".join(job["script"])], cwd=copy,
                                env=dict(env, CI_JOB_NAME=name), capture_output=True, text=True)
        assert name == "pipeline" or result.returncode == 0, (name, result.stderr)
        if cache:
            for path in cache["paths"]:
                carry(path, copy, os.path.join(kept, cache["key"]))
    return result, os.path.join(where, "pipeline")


def plan(more, where="plan"):
    directory = os.path.join(root, where)
    checkout(directory)
    made = subprocess.run([bridge] + RUN + more + ["--plan", "gitlab", "planned.yml"],
                          cwd=directory, capture_output=True, text=True)
    return made, os.path.join(directory, "planned.yml")


def summary_rows(text):
    return {line.split()[0]: line for line in text.splitlines() if " on " in line}


try:
    # --work-dir inside the checkout, and a cache kept between two pipelines.
    made, planned = plan(["--work-dir", "work", "--cache", ".bridge-cache"])
    assert made.returncode == 0, made.stderr
    for round in (1, 2):
        last, copy = run_pipeline(planned, os.path.join(root, f"pipeline{round}"),
                                  os.path.join(root, "kept"))
        assert last.returncode == 0, (round, last.stderr)
        rows = summary_rows(last.stderr)
        assert sorted(rows) == ["lint", "lint-limit", "project-info", "report", "trigger-check"], \
            (round, last.stderr)
        for name in ("lint", "project-info", "report", "trigger-check"):
            cached = "done (cached, saved " in rows[name]
            assert cached == (round == 2), (round, rows[name])
        assert "5 adapters: 5 done" in last.stderr, last.stderr
        state = open(os.path.join(copy, "work", "bridge_state.json")).read()
        assert "example-app 1.4.2: 3 of at most 5 findings" in state, state
        assert not os.path.exists(os.path.join(copy, ".bridge")), "a job wrote beside work/"

    # A directory the jobs' artifacts cannot hold.
    for k, outside in enumerate(("/tmp", "../elsewhere", "work/../../x")):
        made, planned = plan(["--work-dir", outside], f"outside{k}")
        assert made.returncode == 9, (outside, made.stderr)
        assert f"--work-dir {outside} lies outside the checkout" in made.stdout, made.stdout
        assert not os.path.exists(planned), outside

    # A secret on the command line: refused, named by its variable, the value nowhere.
    secret = os.path.join(root, "secret")
    checkout(secret)
    with open(os.path.join(secret, "token.json"), "w") as f:
        f.write('{"version":"0.0.1","schema":{"deploy.token":{"description":"t",'
                '"type":"string","isSensitive":true}}}')
    made = subprocess.run([bridge] + RUN + ["--model", "token.json", "Deploy_Token=s3cr3t-value",
                                            "--plan", "gitlab", "planned.yml"],
                          cwd=secret, capture_output=True, text=True)
    assert made.returncode == 9, made.stdout + made.stderr
    assert "the sensitive resource 'deploy.token' would stand in the clear in planned.yml" in \
        made.stdout and "variable BRIDGE_DEPLOY_TOKEN instead of the word Deploy_Token=..." in \
        made.stdout, made.stdout
    assert not os.path.exists(os.path.join(secret, "planned.yml"))
    assert "s3cr3t-value" not in made.stdout + made.stderr
    print("planned_jobs_test: --work-dir and --cache hold across the planned jobs")
finally:
    shutil.rmtree(root)
