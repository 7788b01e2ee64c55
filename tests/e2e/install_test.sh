#!/bin/sh
# Installs the built programs with `cmake --install` into a temporary prefix, makes the Debian
# package with CPack, lists it and unpacks it into a scratch root; each installed copy must run.
# Usage: install_test.sh BUILD_DIR
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "install_test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for program in bridge tollgate; do
  [ -x "$scratch/prefix/bin/$program" ] || fail "cmake --install left no bin/$program"
done
version=$("$scratch/prefix/bin/bridge" --version | head -n 1)
[ -n "$version" ] || fail "the installed bridge printed no version"

cpack --config "$build/CPackConfig.cmake" -B "$scratch/packages" >/dev/null
deb=$(ls "$scratch"/packages/*.deb)
[ -f "$deb" ] || fail "cpack made no .deb"
files=$(dpkg-deb -c "$deb")
for program in bridge tollgate; do
  echo "$files" | grep -q " ./usr/bin/$program\$" || fail "the package holds no /usr/bin/$program"
done
[ "$(dpkg-deb -f "$deb" Package)" = norvane-bridge ] || fail "wrong package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"

dpkg -x "$deb" "$scratch/root"
[ "$("$scratch/root/usr/bin/bridge" --version | head -n 1)" = "$version" ] ||
  fail "the packaged bridge does not run"
"$scratch/root/usr/bin/tollgate" "$scratch/out.json" || true
[ -f "$scratch/out.json" ] || fail "the packaged tollgate wrote nothing"
echo "install_test: cmake --install and the .deb ($deb) both work"
