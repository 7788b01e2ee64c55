#!/bin/sh
# Runs a pipeline of three jobs for real with gitlab-ci-local (shell executor, each job in a copy
# of its own): `lint` and `test` run side by side in one stage, each handing its state on as an
# artifact of its own; `report` starts from both (--state lint.json --state test.json, the
# adapters file given first) and needs a list that `lint` set to [] and a value of `test`.
# The finished tools must not run again, and the fan-in's state must say they are done.
# Usage: gitlab_fan_in_test.sh SOURCE_DIR BUILD_DIR
set -eu
test_name=gitlab_fan_in_test
. "$(dirname "$0")/gitlab_prologue.sh"

project=$scratch/project
mkdir -p "$project"
cd "$project"
cat >schema.json <<'JSON'
{"version": "0.0.1", "schema": {
  "lint.skipped": {"type": "[]string", "description": "checks the linter left out"},
  "test.passed": {"type": "int", "description": "tests that passed"},
  "report.line": {"type": "string", "description": "the report"}}}
JSON
cat >adapters.json <<'JSON'
[{"name": "lint", "type": "ConfiguredExecutable", "stage": "lint",
  "config": {"command": ["sh", "lint.sh"], "produce": ["lint.skipped"]}},
 {"name": "unit", "type": "ConfiguredExecutable", "stage": "test",
  "config": {"command": ["sh", "unit.sh"], "produce": ["test.passed"]}},
 {"name": "report", "type": "ConfiguredExecutable", "stage": "report",
  "config": {"command": ["sh", "report.sh"], "require": ["lint.skipped", "test.passed"],
             "produce": ["report.line"]}}]
JSON
cat >lint.sh <<'SH'
echo "lint ran" >> ran.txt
printf '{"lint":{"skipped":[]}}' > "$1"
SH
cat >unit.sh <<'SH'
echo "unit ran" >> ran.txt
printf '{"test":{"passed":12}}' > "$1"
SH
cat >report.sh <<'SH'
data=$(tr -d ' \n' < "$1")
printf '{"report":{"line":"%s"}}' "$(echo "$data" | sed 's/"/\\"/g')" > "$1"
SH
cat >.gitlab-ci.yml <<'YAML'
stages:
  - check
  - report

variables:
  PIPELINE_BIN: /usr/bin

lint:
  stage: check
  script:
    - '"$PIPELINE_BIN/bridge" --model schema.json --adapters adapters.json --stage lint --strict --out lint.json'
  artifacts:
    paths:
      - lint.json

test:
  stage: check
  script:
    - '"$PIPELINE_BIN/bridge" --model schema.json --adapters adapters.json --stage test --strict --out test.json'
  artifacts:
    paths:
      - test.json

report:
  stage: report
  needs:
    - lint
    - test
  script:
    - '"$PIPELINE_BIN/bridge" --model schema.json --adapters adapters.json --state lint.json --state test.json --stage lint --stage test --stage report --strict'
    - echo "report line - $("$PIPELINE_BIN/bridge" --get report.line)"
    - echo "skipped as JSON - $("$PIPELINE_BIN/bridge" --get-json lint.skipped)"
    - echo "statuses - $(tr -d ' \n' < bridge_state.json | grep -o '"name":"[a-z]*","type":"[A-Za-z]*","stage":"[a-z]*","status":"[a-z]*"' | sed 's/.*"name":"\([a-z]*\)".*"status":"\([a-z]*\)"/\1=\2/' | sort | tr '\n' ' ')"
    - echo "tools run here - $(cat ran.txt 2>/dev/null | wc -l)"
YAML
git init -q
git add -A
git -c user.name=test -c user.email=test@localhost commit -qm "fan-in pipeline"

log=$scratch/pipeline.log
if ! HOME=$scratch "$gcl" --shell-isolation --no-artifacts-to-source --no-color \
  --variable "PIPELINE_BIN=$scratch/prefix/bin" >"$log" 2>&1; then
  cat "$log" >&2
  fail "gitlab-ci-local failed"
fi
cat "$log"

expect() {
  grep -q -- "$1" "$log" || fail "the pipeline's output holds no \"$1\""
}
expect "lint.*finished in"
expect "test.*finished in"
expect "report.*finished in"
expect 'report line - {"lint":{"skipped":\[\]},"test":{"passed":12}}'
expect "skipped as JSON - \[\]"
expect "statuses - lint=done report=done unit=done"
expect "tools run here - 0"
echo "gitlab_fan_in_test: two side-by-side jobs fanned in, the empty list crossed"
