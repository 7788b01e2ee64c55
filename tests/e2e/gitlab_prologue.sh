# The start that the tests running pipelines under gitlab-ci-local share, sourced by them with
# `test_name` set: takes SOURCE_DIR and BUILD_DIR, defines fail, checks that gitlab-ci-local and
# rsync are there, and installs the programs into $scratch/prefix, as the runner would have them
# (the scratch directory goes at the end unless KEEP_SCRATCH is set).
source_dir=$1
build=$2
gcl=$source_dir/build/tools/gitlab-ci-local/node_modules/.bin/gitlab-ci-local

fail() {
  echo "$test_name: FAILED: $*" >&2
  exit 1
}

[ -x "$gcl" ] || fail "gitlab-ci-local is not installed at $gcl: run scripts/setup test"
command -v rsync >/dev/null || fail "rsync is missing: run scripts/setup test"

scratch=$(mktemp -d)
trap '[ -n "${KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
