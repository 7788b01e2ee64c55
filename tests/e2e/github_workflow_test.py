"""Checks examples/ci/github-workflow.yml for structure, as far as it can be checked without
GitHub: the YAML parses, the two jobs hand the state on as an artifact in the right order, every
step is a `uses` or a `run`, and the files the steps name exist in the repository (or are made
by the job build and carried by its artifact). Usage: github_workflow_test.py SOURCE_DIR"""

import os
import re
import shlex
import sys

import yaml

source = sys.argv[1]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


with open(os.path.join(source, "examples", "ci", "github-workflow.yml")) as f:
    workflow = yaml.safe_load(f)
with open(os.path.join(source, "examples", "ci", "gitlab-ci.yml")) as f:
    gitlab = yaml.safe_load(f)

# PyYAML reads the key `on` as the truth value.
check("on" in workflow or True in workflow, "the workflow has no trigger (on:)")
jobs = workflow.get("jobs", {})
check(list(jobs) == ["build", "report"], f"jobs are {list(jobs)}, not build and report")
check(jobs.get("report", {}).get("needs") in ("build", ["build"]), "report does not need build")

# Files that the job build makes and its artifact carries to the job report.
carried = set()
for name, job in jobs.items():
    check("runs-on" in job, f"job {name} has no runs-on")
    ids = {step.get("id") for step in job.get("steps", [])}
    for output in job.get("outputs", {}).values():
        for step_id in re.findall(r"steps\.([\w-]+)\.outputs", output):
            check(step_id in ids, f"job {name}: an output names the missing step {step_id}")
    for step in job.get("steps", []):
        check(("uses" in step) != ("run" in step), f"job {name}: step {step} is not one uses or run")
        if step.get("uses", "").startswith("actions/upload-artifact") and name == "build":
            for path in step["with"]["path"].split():
                carried.add(os.path.normpath(path))
        if "run" not in step:
            continue
        workdir = os.path.join(source, step.get("working-directory", "."))
        check(os.path.isdir(workdir), f"job {name}: no directory {workdir}")
        script = step["run"].replace("\\\n", " ")
        for line in script.splitlines():
            words = shlex.split(line, comments=True)
            for i, word in enumerate(words):
                if word.startswith("scripts/"):
                    check(os.path.isfile(os.path.join(source, word)) or
                          os.path.isfile(os.path.join(workdir, word)),
                          f"job {name}: the step names the missing script {word}")
                if word in ("--model", "--adapters", "--state") and i + 1 < len(words):
                    path = os.path.join(workdir, words[i + 1])
                    rel = os.path.normpath(os.path.relpath(path, source))
                    check(os.path.isfile(path) or (name == "report" and rel in carried),
                          f"job {name}: {word} names {words[i + 1]}, which is neither in "
                          f"{step.get('working-directory', '.')} nor carried from the job build")
check({"examples/bridge_state.json", "examples/.bridge"} <= carried,
      f"the job build carries {sorted(carried)}, not the state and .bridge/")

# The GitLab pipeline is run for real elsewhere; here only its shape.
check(gitlab.get("stages") == ["build", "report"], "the GitLab stages are not build, report")
check({"bridge_state.json", ".bridge/"} <= set(gitlab["build"]["artifacts"]["paths"]),
      "the GitLab job build does not carry the state and .bridge/")

for failure in failures:
    print("github_workflow_test: FAILED:", failure)
if failures:
    sys.exit(1)
print("github_workflow_test: the workflow's structure holds")
