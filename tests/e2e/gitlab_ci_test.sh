#!/bin/sh
# Runs examples/ci/gitlab-ci.yml for real with gitlab-ci-local (shell executor, each job in a
# copy of its own): both jobs must pass, the state must cross as an artifact, job 2 must read it
# with --get, and CI_PIPELINE_SOURCE=merge_request_event must make the trigger check say true.
# Run a second time, the pipeline restores its steps from the step cache that cache: kept.
# Usage: gitlab_ci_test.sh SOURCE_DIR BUILD_DIR
set -eu
test_name=gitlab_ci_test
. "$(dirname "$0")/gitlab_prologue.sh"

# A project holding the example pipeline, with the CI file at its root.
project=$scratch/project
mkdir -p "$project"
cp -R "$source_dir/examples/scripts" "$source_dir/examples/src" "$source_dir/examples/VERSION" \
  "$source_dir/examples/adapters.json" "$source_dir/examples/schema.json" "$project/"
cp "$source_dir/examples/ci/gitlab-ci.yml" "$project/.gitlab-ci.yml"
git -C "$project" init -q
git -C "$project" add -A
git -C "$project" -c user.name=test -c user.email=test@localhost commit -qm "example pipeline"

log=$scratch/pipeline.log
cd "$project"
# HOME of its own: gitlab-ci-local keeps files there.
if ! HOME=$scratch "$gcl" --shell-isolation --no-artifacts-to-source --no-color \
  --variable "PIPELINE_BIN=$scratch/prefix/bin" \
  --variable CI_PIPELINE_SOURCE=merge_request_event >"$log" 2>&1; then
  cat "$log" >&2
  fail "gitlab-ci-local failed"
fi
cat "$log"

expect() {
  grep -q -- "$1" "$log" || fail "the pipeline's output holds no \"$1\""
}
expect "build.*finished in"
expect "report.*finished in"
expect "summary - example-app 1.4.2: 3 of at most 5 findings, pull request: true"
expect "pull request - true"
expect "findings as JSON - 3"
expect "project from the dotenv report - example-app"
# The job report ran in a copy of its own: it found the state only through the artifact.
[ -f "$project/.gitlab-ci-local/artifacts/build/bridge_state.json" ] ||
  fail "the job build left no bridge_state.json artifact"

# The pipeline again: GitLab's cache: brings the step cache back, so the steps are restored.
again=$scratch/again.log
if ! HOME=$scratch "$gcl" --shell-isolation --no-artifacts-to-source --no-color \
  --variable "PIPELINE_BIN=$scratch/prefix/bin" \
  --variable CI_PIPELINE_SOURCE=merge_request_event >"$again" 2>&1; then
  cat "$again" >&2
  fail "gitlab-ci-local failed the second time"
fi
grep -q "\[lint\] INFO: Restored from cache" "$again" ||
  { cat "$again" >&2; fail "the second pipeline restored no step from the cache"; }
grep -q "summary - example-app 1.4.2: 3 of at most 5 findings, pull request: true" "$again" ||
  fail "the second pipeline's summary differs"
echo "gitlab_ci_test: both jobs passed, the state crossed as an artifact, the step cache was kept"
