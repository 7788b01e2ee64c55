#!/bin/sh
# Summarises the run and breaks the build when lint found more than lint.limit markers.
set -eu
for last; do :; done
value() { sed -n "s/^ *\"$1\": \"\{0,1\}\([^\",]*\)\"\{0,1\},\{0,1\}$/\1/p" "$last" | head -n 1; }
findings=$(value findings)
limit=$(value limit)
pull=$(value pull)
name=$(value name)
version=$(value version)
break=false
[ "$findings" -gt "$limit" ] && break=true
summary="$name ${version:-?}: $findings of at most $limit findings, pull request: $pull"
echo "$summary"
# The summary as a file too: the step cache keeps it and restores it.
echo "$summary" > summary.txt
printf '{"report": {"summary": "%s"}, "bridge": {"break": %s}}\n' "$summary" "$break" > "$last"
