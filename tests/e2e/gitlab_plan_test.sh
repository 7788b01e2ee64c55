#!/bin/sh
# Plans pipelines with --plan gitlab and runs them for real with gitlab-ci-local (shell executor,
# each job in a copy of its own, artifacts only through needs): the shipped example and a
# generated pipeline of 30 adapters (tests/e2e/plan_pipeline.py). The last job's state must hold
# the values of a run in one process; a failing adapter stops its dependents and the last job
# ends 2, naming them (the generated pipeline); bridge.break ends it 8 (the example).
# Usage: gitlab_plan_test.sh SOURCE_DIR BUILD_DIR
set -eu
test_name=gitlab_plan_test
. "$(dirname "$0")/gitlab_prologue.sh"
bin=$scratch/prefix/bin
export PATH="$bin:$PATH"

# new_project NAME: an empty project directory.
new_project() {
  rm -rf "$scratch/$1"
  mkdir -p "$scratch/$1"
  echo "$scratch/$1"
}

example_into() {
  cp -R "$source_dir/examples/scripts" "$source_dir/examples/src" "$source_dir/examples/VERSION" \
    "$source_dir/examples/adapters.json" "$source_dir/examples/schema.json" "$1/"
}

# plan_and_run DIR LOG EXPECT(pass|fail) [gitlab-ci-local words]: plans the pipeline of DIR's
# pipeline.args, commits the project and runs the plan.
plan_and_run() {
  dir=$1
  log=$2
  expect=$3
  shift 3
  (cd "$dir" && "$bin/bridge" $(cat pipeline.args) --plan gitlab plan.yml 2>"$log.plan") ||
    { cat "$log.plan" >&2; fail "--plan gitlab failed in $dir"; }
  git -C "$dir" init -q
  git -C "$dir" add -A
  git -C "$dir" -c user.name=test -c user.email=test@localhost commit -qm pipeline
  status=0
  (cd "$dir" && HOME=$scratch "$gcl" --file plan.yml --shell-isolation --no-artifacts-to-source \
    --no-color --variable "PIPELINE_BIN=$bin" "$@" >"$log" 2>&1) || status=$?
  if [ "$expect" = pass ] && [ $status -ne 0 ]; then
    cat "$log" >&2
    fail "the planned pipeline of $dir failed"
  fi
  if [ "$expect" = fail ] && [ $status -eq 0 ]; then
    cat "$log" >&2
    fail "the planned pipeline of $dir passed, but a job was to fail"
  fi
}

# same_values ONE PIPELINE: the data of two state documents is the same.
same_values() {
  python3 - "$1" "$2" <<'PY' || fail "the pipeline's values differ from the run in one process"
import json, sys
one, planned = (json.load(open(p))["data"] for p in sys.argv[1:])
if one != planned:
    for key in sorted(set(one) | set(planned)):
        if one.get(key) != planned.get(key):
            print(key, "one process:", one.get(key), "pipeline:", planned.get(key), file=sys.stderr)
    sys.exit(1)
PY
}

expect_in() {
  grep -q -- "$2" "$1" || { cat "$1" >&2; fail "$1 holds no \"$2\""; }
}

# 1. The shipped example.
one=$(new_project example-one)
example_into "$one"
args="--model schema.json --adapters adapters.json --stage build --stage report --strict"
(cd "$one" && "$bin/bridge" $args --no-summary 2>"$scratch/example-one.log") ||
  { cat "$scratch/example-one.log" >&2; fail "the example failed in one process"; }
planned=$(new_project example-planned)
example_into "$planned"
echo "$args" >"$planned/pipeline.args"
plan_and_run "$planned" "$scratch/example.log" pass
same_values "$one/bridge_state.json" "$planned/.gitlab-ci-local/artifacts/pipeline/bridge_state.json"
expect_in "$scratch/example.log" "exit code 0: all adapters succeeded"
echo "gitlab_plan_test: the planned example holds the values of one process"

# 2. The generated pipeline of 30 adapters.
one=$(new_project generated-one)
python3 "$source_dir/tests/e2e/plan_pipeline.py" "$one"
args="--model schema.json --adapters adapters.json --stage build --strict"
(cd "$one" && "$bin/bridge" $args --no-summary 2>"$scratch/generated-one.log") ||
  { cat "$scratch/generated-one.log" >&2; fail "the generated pipeline failed in one process"; }
for variant in pass fail; do
  dir=$(new_project "generated-$variant")
  python3 "$source_dir/tests/e2e/plan_pipeline.py" "$dir"
  echo "$args" >"$dir/pipeline.args"
  case $variant in
  pass) plan_and_run "$dir" "$scratch/$variant.log" pass ;;
  fail) plan_and_run "$dir" "$scratch/$variant.log" fail --variable PIPELINE_FAIL=left ;;
  esac
done
python3 - "$scratch/generated-pass/plan.yml" <<'PY' || fail "the plan's needs are not the graph's"
import sys, yaml
plan = yaml.safe_load(open(sys.argv[1]))
needs = lambda job: [n["job"] for n in plan[job].get("needs", [])]
assert needs("top") == [] and needs("spread") == [], (needs("top"), needs("spread"))
for i in range(1, 11):
    assert needs(f"fan{i}") == ["spread"], needs(f"fan{i}")  # side by side
assert sorted(needs("join")) == sorted(f"fan{i}" for i in range(1, 11)), needs("join")
assert sorted(needs("bottom")) == ["left", "right"], needs("bottom")
assert sorted(needs("curious")) == ["bottom", "top"], needs("curious")  # the optional input
assert needs("limited") == [], needs("limited")  # its default adapter runs in the job
assert plan["pipeline"]["when"] == "always"
assert len(needs("pipeline")) == 30
PY
same_values "$one/bridge_state.json" \
  "$scratch/generated-pass/.gitlab-ci-local/artifacts/pipeline/bridge_state.json"
expect_in "$scratch/pass.log" "exit code 0: all adapters succeeded"
echo "gitlab_plan_test: the planned 30 adapters hold the values of one process"

# A failing adapter: its dependents never run, the last job names them and ends 2.
log=$scratch/fail.log
expect_in "$log" "step left fails as asked"
expect_in "$log" "bottom .*skipped: needs v.left (left failed)"
expect_in "$log" "curious .*skipped: needs v.bottom (bottom failed)"
expect_in "$log" "exit code 2:"
# Its job ran and ended at once: the tool never ran.
if grep -q "step bottom" "$log"; then fail "bottom's tool ran after its producer failed"; fi
state=$scratch/generated-fail/.gitlab-ci-local/artifacts/pipeline/bridge_state.json
python3 - "$state" <<'PY' || fail "the failed pipeline's state is not as its jobs ended"
import json, sys
status = {a["name"]: a["status"] for a in json.load(open(sys.argv[1]))["adapters"]}
assert status["left"] == "failed" and status["right"] == "done", status
assert status["bottom"] == "failed" and status["join"] == "done", status
PY
echo "gitlab_plan_test: a failed adapter stops its dependents; the last job ends 2"

# bridge.break: the example with a limit below its findings; the last job ends 8.
broken=$(new_project example-break)
example_into "$broken"
echo "--model schema.json --adapters adapters.json --stage build --stage report --strict" \
  "lint.limit=1" >"$broken/pipeline.args"
plan_and_run "$broken" "$scratch/break.log" fail
expect_in "$scratch/break.log" "Breaking the build as 'bridge.break' has been set to true"
expect_in "$scratch/break.log" "exit code 8:"
echo "gitlab_plan_test: bridge.break ends the last job with 8"
