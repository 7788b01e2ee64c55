#!/usr/bin/env bash
# The Windows build's step cache on an HTTP server, through WinHTTP: bridge.exe runs under Wine
# against nginx started here on 127.0.0.1 (tests/http/cache_server.sh).
#   windows_cache_test.sh RUNNER... BRIDGE_EXE   (RUNNER: the command that runs a Windows program)
set -euo pipefail

fail() {
  echo "windows_cache_test: $*" >&2
  exit 1
}

here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || fail "usage: windows_cache_test.sh RUNNER... BRIDGE_EXE"
runner=("${@:1:$#-1}")
bridge=${*: -1}

work=$(mktemp -d)
server=$work/server
trap 'bash "$here/cache_server.sh" stop "$server" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
port=$(bash "$here/cache_server.sh" start "$server") || fail "the cache server did not start"

mkdir -p "$work/p"
cd "$work/p"
printf '@echo off\r\necho making\r\n' >make.cmd
cat >adapters.json <<'JSON'
[{"name": "make", "type": "ConfiguredExecutable", "stage": "build",
  "config": {"command": [".\\make.cmd"], "cache": {"files": ["make.cmd"]}}}]
JSON
run() {
  "${runner[@]}" "$bridge" --adapters adapters.json --stage build --cache "$1" --strict \
    >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "bridge failed with --cache $1"; }
}
expect() {
  grep -qF -- "$1" "$work/out" || { cat "$work/out" >&2; fail "$2"; }
}
refuse() {
  if grep -qF -- "$1" "$work/out"; then cat "$work/out" >&2; fail "$2"; fi
}

run "http://127.0.0.1:$port/win"
refuse "WARNING" "the first run warned"
[ -n "$(ls "$server/root/win/ac" 2>/dev/null)" ] || fail "nothing was kept on the server"
run "http://127.0.0.1:$port/win"
expect "[make] INFO: Restored from cache (key " "the second run restored nothing"

# A user and password reach the server and are never shown.
run "http://runner:s3cret-pass@127.0.0.1:$port/locked/win"
refuse "WARNING" "the run with the right password warned"
run "http://runner:s3cret-pass@127.0.0.1:$port/locked/win"
expect "[make] INFO: Restored from cache (key " "the run with a password restored nothing"
run "http://runner:wr0ng-pass@127.0.0.1:$port/locked/win"
expect "WARNING: The step cache http://***@127.0.0.1:$port/locked/win cannot be used" \
  "a wrong password was no warning that masks it"
expect "HTTP 401" "the warning does not name the status"
refuse "wr0ng-pass" "the password was shown"

# The server gone: a miss with one warning, and the step runs.
bash "$here/cache_server.sh" stop "$server"
run "http://127.0.0.1:$port/win"
expect "cannot be used; this run goes on without it" "a server that is gone was no warning"
expect "[make] making" "the step did not run"
[ "$(grep -c WARNING "$work/out")" -eq 1 ] || { cat "$work/out" >&2; fail "not one warning"; }
echo "windows_cache_test: kept, restored, credentials masked, a server gone is one warning"
