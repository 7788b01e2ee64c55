#!/bin/sh
# Counts TODO markers in the directory given as first argument; produces lint.findings.
# Requires project.name, which arrives in the exchange file (the last argument).
set -eu
dir=$1
for last; do :; done
name=$(sed -n 's/^ *"name": "\(.*\)",\{0,1\}$/\1/p' "$last")
findings=$(grep -r -o TODO "$dir" | wc -l | tr -d ' ')
echo "linted $name: $findings findings in $dir"
printf '{"lint": {"findings": %s}}\n' "$findings" > "$last"
